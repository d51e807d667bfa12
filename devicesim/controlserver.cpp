/*
 * Runs the simulated device's control channel on one thread. run polls the listener, two eventfds
 * and the current client, passes received bytes through the reassembler into handle, and handle
 * answers by scheduling timed messages. Each scheduled message carries the number of the
 * connection it was made for. sendDue sends it only while that connection is open and not stalled
 * and, for a frame request, while sharing lasts. The drop and stall actions fire at most once per
 * run, because both set channelDropped.
 */
#include "controlserver.h"

#include "boundsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

namespace {

const char* typeName(std::uint8_t type)
{
    static const char* const names[] = {"MSG_0",          "MSG_CONNECT", "MSG_SHARE",         "MSG_STOP",
                                        "MSG_DISCONNECT", "MSG_PARAMS",  "MSG_FRAME_REQUEST", "MSG_REPLY",
                                        "MSG_FRAME_SENT"};
    // Indexed by the type byte; any type past the last name gives MSG_UNKNOWN.
    return type < sizeof names / sizeof names[0] ? names[type] : "MSG_UNKNOWN";
}

std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// One line of the record for a message, its direction and what it carries.
std::string describe(const char* direction, const CtrlBytes& message)
{
    std::ostringstream json;
    // The type is at byte 3, the big-endian session key at bytes 4 to 7 and the sequence number at
    // bytes 8 and 9. The message must hold at least CTRL_HEADER_SIZE bytes.
    const std::uint8_t type = message[3];
    const std::uint8_t* payload = message.data() + CTRL_HEADER_SIZE;
    const std::size_t payloadLength = message.size() - CTRL_HEADER_SIZE;
    json << "{\"direction\":\"" << direction << "\",\"type\":\"" << typeName(type)
         << "\",\"sessionKey\":" << getU32be(message.data() + 4)
         << ",\"seq\":" << getU16be(message.data() + 8) << ",\"payload\":\"" << hex(payload, payloadLength)
         << "\"";
    if (type == MSG_CONNECT) {
        CtrlParams params{};
        ctrlParamsDecode(payload, payloadLength, params);
        json << ",\"itemCount\":" << int(params.itemCount) << ",\"frameWidth\":" << params.frameWidth
             << ",\"frameHeight\":" << params.frameHeight << ",\"frameRate\":" << int(params.frameRate);
    }
    // A reply's payload starts with its result (0 accepts) and then the type it answers, as reply
    // builds it.
    if (type == MSG_REPLY && payloadLength >= 2)
        json << ",\"result\":" << int(payload[0]) << ",\"answered\":" << int(payload[1]);
    json << "}";
    return json.str();
}

CtrlBytes frameRequest(std::uint32_t key)
{
    CtrlParams none{};
    return ctrlMessage(MSG_FRAME_REQUEST, key, 1, &none);
}

CtrlBytes reply(std::uint32_t key, std::uint8_t answeredType, bool accept,
                const std::array<std::uint8_t, 4>& detail = {})
{
    // An accept carries {0, type}. A rejection carries {1, type} and then the four detail bytes,
    // e.g. {1, MSG_SHARE, 0, 0, 0, 255}.
    if (accept) {
        const std::uint8_t payload[] = {0, answeredType};
        return ctrlReplyWithPayload(key, payload, sizeof payload);
    }
    const std::uint8_t payload[] = {1, answeredType, detail[0], detail[1], detail[2], detail[3]};
    return ctrlReplyWithPayload(key, payload, sizeof payload);
}

} // namespace

ControlServer::ControlServer(ControlScenario s, Recorder r) : scenario(s), recorder(std::move(r)) {}

ControlServer::~ControlServer()
{
    stop();
}

bool ControlServer::start(const std::string& address, int port, std::string& error)
{
    listenFd = openBoundSocket(address, port, SOCK_STREAM, error);
    if (listenFd < 0)
        return false;
    if (listen(listenFd, 4) != 0) {
        error = std::strerror(errno);
        close(listenFd);
        listenFd = -1;
        return false;
    }
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running = true;
    thread = std::thread(&ControlServer::run, this);
    return true;
}

void ControlServer::stop()
{
    // With no running thread there is nothing to stop, so a second stop, or the destructor after a
    // failed start, does nothing.
    if (!thread.joinable())
        return;
    running = false;
    const std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
    thread.join();
    closeClient();
    close(listenFd);
    close(wakeFd);
    close(stopFd);
    listenFd = wakeFd = stopFd = -1;
}

void ControlServer::requestStop()
{
    // The counter write makes stopFd readable; run turns it into MSG_STOP on the server thread.
    const std::uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
}

void ControlServer::run()
{
    while (running) {
        // A stalled connection is never read again, so it is polled only for room to write.
        const short clientEvents = stalled ? POLLOUT : POLLIN;
        pollfd fds[4] = {
            {listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {clientFd, clientEvents, 0}};
        const int count = clientFd >= 0 ? 4 : 3;
        // The timeout is at most 100 ms, so the loop wakes for the next scheduled message and to
        // check running. A signal that interrupts poll only restarts the loop.
        if (poll(fds, nfds_t(count), millisecondsToNextDue()) < 0 && errno != EINTR)
            break;
        std::uint64_t value = 0;
        if (fds[1].revents & POLLIN)
            (void)!read(wakeFd, &value, sizeof value);
        // The counter is read even when there is no client, so a stop asked for with no connection
        // is dropped. Clearing sharing drops queued frame requests, and sendDue sends the MSG_STOP
        // in this same pass.
        if ((fds[2].revents & POLLIN) && read(stopFd, &value, sizeof value) > 0 && clientFd >= 0) {
            sharing = false;
            schedule(ctrlMessage(MSG_STOP, sessionKey, 1, nullptr), 0);
        }
        if (fds[0].revents & POLLIN)
            acceptClient();
        // Any event on the client, hang-up or error included, leads to a recv or send that meets
        // the failure and closes the connection.
        if (count == 4 && fds[3].revents)
            stalled ? askWithoutReading() : readClient();
        sendDue();
    }
}

void ControlServer::acceptClient()
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // A new connection replaces the old one. The raised counter makes sendDue drop messages still
    // scheduled for the old one.
    closeClient();
    clientFd = fd;
    ++connection;
    record("{\"event\":\"connected\"}");
}

void ControlServer::readClient()
{
    std::uint8_t bytes[4096];
    const ssize_t n = recv(clientFd, bytes, sizeof bytes, 0);
    // Zero means the client closed and a negative result is an error; both end the connection.
    if (n <= 0) {
        record("{\"event\":\"closed\"}");
        closeClient();
        return;
    }
    reassembler.append(bytes, std::size_t(n));
    CtrlBytes message;
    // Stops as soon as handling a message closed the connection.
    while (clientFd >= 0 && reassembler.next(message))
        handle(message);
}

void ControlServer::handle(const CtrlBytes& message)
{
    record(describe("received", message));
    const std::uint8_t type = message[3];
    // Every message but a reply sets the session key that the device's own messages use from then
    // on.
    if (type != MSG_REPLY)
        sessionKey = getU32be(message.data() + 4);
    switch (type) {
    case MSG_CONNECT:
        if (scenario.answerConnect)
            schedule(reply(sessionKey, MSG_CONNECT, scenario.acceptConnect), 0);
        break;
    case MSG_SHARE:
        if (!scenario.answerShare)
            break;
        // The reply and the device's own share request get the same delay. sendDue keeps
        // scheduling order among due messages, so the reply goes out first.
        schedule(reply(sessionKey, MSG_SHARE, scenario.acceptShare, scenario.shareRejectDetail),
                 scenario.shareAnswerDelayMs);
        if (scenario.acceptShare) {
            sharing = true;
            framesSent = 0;
            // The device asks for the first frame with a share request of its own.
            schedule(ctrlMessage(MSG_SHARE, sessionKey, 1, nullptr), scenario.shareAnswerDelayMs);
            lastFrameAsked = Clock::now();
        }
        break;
    case MSG_FRAME_SENT:
        // Counted even when not sharing; the drop, stall and stop checks compare against this
        // count.
        ++framesSent;
        if (!sharing || dropChannelAfterFrame() || stallAfterFrame())
            break;
        // With stopAfterFrames 3, the third frame-sent gets MSG_STOP instead of a fourth frame
        // request.
        if (scenario.stopAfterFrames > 0 && framesSent == scenario.stopAfterFrames) {
            sharing = false;
            schedule(ctrlMessage(MSG_STOP, sessionKey, 1, nullptr), 0);
        } else {
            scheduleFrameRequest();
        }
        break;
    case MSG_STOP:
        sharing = false;
        if (scenario.answerStop)
            schedule(reply(sessionKey, MSG_STOP, true), scenario.stopAnswerDelayMs);
        break;
    case MSG_DISCONNECT:
        sharing = false;
        record("{\"event\":\"closed\"}");
        closeClient();
        break;
    default:
        break;
    }
}

bool ControlServer::dropChannelAfterFrame()
{
    const bool close = scenario.closeAfterFrames > 0 && framesSent == scenario.closeAfterFrames;
    const bool disconnect =
        scenario.disconnectAfterFrames > 0 && framesSent == scenario.disconnectAfterFrames;
    // channelDropped is also set by stallAfterFrame, so only the first of the drop and stall
    // actions to come due fires in a run.
    if (channelDropped || !(close || disconnect))
        return false;
    channelDropped = true;
    sharing = false;
    // Sent at once rather than scheduled, because the connection closes right after and sendDue
    // would skip it.
    if (disconnect)
        sendNow(ctrlMessage(MSG_DISCONNECT, sessionKey, 1, nullptr));
    record("{\"event\":\"dropped\"}");
    closeClient();
    return true;
}

bool ControlServer::stallAfterFrame()
{
    if (channelDropped || scenario.stallAfterFrames == 0 || framesSent != scenario.stallAfterFrames)
        return false;
    channelDropped = true;
    // From here on, run polls the client for writing only and sendDue sends nothing.
    stalled = true;
    sharing = false;
    stallRequests.clear();
    const CtrlParams none{};
    const CtrlBytes request = ctrlMessage(MSG_PARAMS, sessionKey, 1, &none);
    // Sixty-four whole parameter requests back to back; askWithoutReading writes this buffer round
    // and round.
    for (int i = 0; i < 64; ++i)
        stallRequests.insert(stallRequests.end(), request.begin(), request.end());
    stallWritten = 0;
    stallFull = false;
    record("{\"event\":\"stalled\"}");
    return true;
}

// As much as the connection takes now; the position is kept, so that no
// request is cut in two.
void ControlServer::askWithoutReading()
{
    for (;;) {
        const ssize_t n = send(clientFd, stallRequests.data() + stallWritten,
                               stallRequests.size() - stallWritten, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The client has stopped taking bytes; the next POLLOUT resumes from stallWritten, and
        // "full" is recorded only the first time.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!stallFull)
                record("{\"event\":\"full\"}");
            stallFull = true;
            return;
        }
        if (n <= 0) {
            record("{\"event\":\"closed\"}");
            closeClient();
            return;
        }
        // Wraps to the start of the buffer: with 10 bytes left and 10 sent, the position becomes 0
        // and the loop writes on.
        stallWritten = (stallWritten + std::size_t(n)) % stallRequests.size();
    }
}

void ControlServer::schedule(CtrlBytes message, int delayMs)
{
    scheduled.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(message), connection});
}

void ControlServer::sendNow(const CtrlBytes& message)
{
    record(describe("sent", message));
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    send(clientFd, message.data(), message.size(), MSG_NOSIGNAL);
}

void ControlServer::scheduleFrameRequest()
{
    auto due = Clock::now() + std::chrono::milliseconds(scenario.frameRequestDelayMs);
    if (scenario.frameRate > 0)
        due = std::max(due, lastFrameAsked + std::chrono::microseconds(1000000 / scenario.frameRate));
    lastFrameAsked = due;
    scheduled.push_back({due, frameRequest(sessionKey), connection});
}

int ControlServer::millisecondsToNextDue()
{
    if (scheduled.empty())
        return 100;
    const auto next = std::min_element(scheduled.begin(), scheduled.end(),
                                       [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next->due - Clock::now()).count();
    // Kept within 0 to 100 ms: a message 250 ms away gives 100 and an overdue one gives 0.
    // Truncation also turns one 0.7 ms away into 0.
    return int(std::clamp<long long>(wait, 0, 100));
}

void ControlServer::sendDue()
{
    const auto now = Clock::now();
    // Keeps the order in which messages were scheduled among those due.
    const auto firstLater = std::stable_partition(scheduled.begin(), scheduled.end(),
                                                  [now](const Scheduled& s) { return s.due <= now; });
    std::vector<Scheduled> due(std::make_move_iterator(scheduled.begin()),
                               std::make_move_iterator(firstLater));
    scheduled.erase(scheduled.begin(), firstLater);
    for (const Scheduled& entry : due) {
        // A frame request still waiting when the share stopped is dropped.
        // A stalled device sends nothing but its requests.
        if (clientFd < 0 || stalled || entry.connection != connection ||
            (entry.message[3] == MSG_FRAME_REQUEST && !sharing))
            continue;
        sendNow(entry.message);
    }
}

void ControlServer::closeClient()
{
    if (clientFd >= 0)
        close(clientFd);
    clientFd = -1;
    // Clearing stalled and the reassembler lets the next connection be read from a clean start.
    stalled = false;
    reassembler.clear();
}

void ControlServer::record(const std::string& json)
{
    if (recorder)
        recorder(json);
}
