// libFuzzer target: arbitrary bytes from the device, in arbitrary reads, through reassembly and dispatch.
#include "ctrlcodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Touches every byte the dispatcher hands out, so that a pointer past the message shows.
class CheckingTarget : public CtrlDispatchTarget
{
public:
    void notify(CtrlEvent event, const void* data, int length) override { check(event, data, length); }

    int request(CtrlEvent event, const void* data, int length) override
    {
        check(event, data, length);
        return sum_ & 3;
    }

    void reply(uint8_t answeredType, int result) override
    {
        const CtrlBytes message = ctrlReplyMessage(0, answeredType, result);
        if (message.size() != (result == 0 ? 14u : 18u))
            std::abort();
    }

    void peerDisconnected() override {}

private:
    void check(CtrlEvent event, const void* data, int length)
    {
        if (length < 0 || (event == 11 || event == 12))
            std::abort();
        switch (event) {
        case CONNECT_ACCEPT:
        case REQUESTBYPEER_PARAMS:
        case REQUESTBYPEER_FRAME: {
            const CtrlParams& params = *static_cast<const CtrlParams*>(data);
            for (int i = 0; i < params.payloadTypeLen; ++i)
                sum_ += params.payloadTypes[i];
            // What was parsed must pack again within the size rule.
            if (ctrlParamsSize(params) > 283)
                std::abort();
            break;
        }
        case CONNECT_REJECT:
        case SHARE_REJECT:
        case STOP_REJECT:
        case PARAMS_REJECT:
            for (int i = 0; i < 4; ++i)
                sum_ += static_cast<const uint8_t*>(data)[i];
            break;
        default:
            if (data)
                std::abort();
        }
    }

    unsigned sum_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the size of the reads, as a socket would cut the stream.
    const size_t readSize = data[0] % 200 + 1;
    ++data;
    --size;
    CtrlReassembler reassembler;
    CheckingTarget target;
    CtrlBytes message;
    for (size_t offset = 0; offset < size; offset += readSize) {
        reassembler.append(data + offset, std::min(readSize, size - offset));
        while (reassembler.next(message)) {
            if (!ctrlDispatchMessage(message.data(), message.size(), target))
                reassembler.clear();
        }
    }
    // The same bytes as a bare TLV block.
    CtrlParams params;
    ctrlParamsDecode(data, size, params);
    return 0;
}
