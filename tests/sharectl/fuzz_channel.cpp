// libFuzzer target: the channel's own receive path. Arbitrary bytes from the device go through the
// module's reassembly and dispatch, once whole and once cut at arbitrary points as reads would cut them;
// the callbacks record the events, and both ways must raise the same ones.
#include "ctrlchannel_p.h"
#include "ctrltestsupport.h"
#include "sharectl.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMostCuts = 64;
constexpr size_t kLargestRead = 200; // what the receive thread reads at once

std::vector<std::string> events;

bool peerDisconnected()
{
    return !events.empty() && events.back() == "PEER_DISCONNECT 0";
}

// describeEvent reads every byte that the event's data holds, so that a pointer past a message shows.
int recordNotify(int code, const void* data, int length)
{
    if (code == 11 || code == 12 || code < 0 || code > NETWORK_FAIL || length < 0)
        std::abort();
    events.push_back(describeEvent(code, data, length));
    return 0;
}

// Accepts some requests and rejects others, so that both reply forms are built.
int recordRequest(int code, const void* data, int length)
{
    events.push_back("request " + describeEvent(code, data, length));
    return static_cast<int>(events.size() % 3) * 0x55;
}

// The module starts with nothing kept from the last stream.
void startOver()
{
    ctrlStopThread();
    events.clear();
}

std::vector<std::string> receiveWhole(const std::vector<uint8_t>& stream)
{
    startOver();
    ctrlOnReceive(stream.data(), stream.size());
    return events;
}

// Bytes after a disconnect are never read: the connection has ended.
std::vector<std::string> receiveInReads(const std::vector<uint8_t>& stream, const std::vector<size_t>& reads)
{
    startOver();
    size_t offset = 0;
    for (size_t i = 0; offset < stream.size() && !peerDisconnected(); ++i) {
        const size_t count = std::min(reads[i % reads.size()], stream.size() - offset);
        ctrlOnReceive(stream.data() + offset, count);
        offset += count;
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctrlSetCallbacks(recordNotify, recordRequest);
    FuzzedDataProvider input(data, size);
    std::vector<size_t> reads(input.ConsumeIntegralInRange<size_t>(1, kMostCuts));
    for (size_t& read : reads)
        read = input.ConsumeIntegralInRange<size_t>(1, kLargestRead);
    const std::vector<uint8_t> stream = input.ConsumeRemainingBytes<uint8_t>();

    if (receiveWhole(stream) != receiveInReads(stream, reads))
        std::abort();
    return 0;
}
