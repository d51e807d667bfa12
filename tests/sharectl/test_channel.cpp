// The control channel on real loopback sockets against a device scripted in the test.
#include "ctrlchannel_p.h"
#include "ctrltestsupport.h"
#include "progress.h"
#include "sharectl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

constexpr char LOOPBACK[] = "127.0.0.1";
constexpr char SESSION[] = "ABCDEFGH"; // key 0x44434241, rawMessage's default
constexpr std::chrono::milliseconds EVENT_WAIT{progressTimeoutMs};
// How long a test looks for an event that must not come.
constexpr auto QUIET_WAIT = 100ms;

const uint8_t jpegType[] = {26};
const CtrlParams descriptor{5, 1, jpegType, 8000, 5, 1024, 768, 0, 0, 1};
constexpr size_t CONNECT_SIZE = 34;

class EventLog
{
public:
    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    Events waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, EVENT_WAIT, [&] { return events_.size() >= count; });
        return events_;
    }

    Events waitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, EVENT_WAIT,
                          [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
        return events_;
    }

    Events afterQuietWait()
    {
        std::this_thread::sleep_for(QUIET_WAIT);
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Events events_;
};

EventLog eventLog;
std::atomic<int> requestResult{0};

int recordNotify(int code, const void* data, int length)
{
    eventLog.add(describeEvent(code, data, length));
    return 0;
}

int recordRequest(int code, const void* data, int length)
{
    eventLog.add("request " + describeEvent(code, data, length));
    return requestResult;
}

Events withoutRequests(Events events)
{
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& event) { return event.rfind("request ", 0) == 0; }),
                 events.end());
    return events;
}

// Runs call on a thread of its own and gives its result. A call that has not returned within limit hangs;
// its thread cannot be joined, so the test process ends there with the failure.
int returnsWithin(std::chrono::milliseconds limit, const std::function<int()>& call)
{
    std::promise<int> result;
    std::future<int> returned = result.get_future();
    std::thread caller([&] { result.set_value(call()); });
    if (returned.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call still waits after " << limit.count() << " ms";
        std::fflush(stdout);
        std::_Exit(1);
    }
    caller.join();
    return returned.get();
}

// Leaves exactly one descriptor free: the descriptor limit is lowered to what is open now plus a few, and
// all but one of those are taken. Both are given back at the end.
class DescriptorsUsedUp
{
public:
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 8);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        close(taken_.back());
        taken_.pop_back();
    }

    ~DescriptorsUsedUp()
    {
        for (const int fd : taken_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    static int highestOpenDescriptor()
    {
        int highest = 0;
        DIR* open = opendir("/proc/self/fd");
        while (const dirent* entry = readdir(open))
            highest = std::max(highest, std::atoi(entry->d_name));
        closedir(open);
        return highest;
    }

    rlimit saved_{};
    std::vector<int> taken_;
};

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to a free loopback port.
int boundSocket()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

size_t entriesIn(const char* folder)
{
    size_t count = 0;
    DIR* listing = opendir(folder);
    while (const dirent* entry = readdir(listing))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(listing);
    return count;
}

size_t openDescriptorCount()
{
    return entriesIn("/proc/self/fd") - 1; // the listing's own
}

size_t threadCount()
{
    return entriesIn("/proc/self/task");
}

// The device side: a listening socket on loopback and the one connection it accepts.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(int backlog = 4) : listener_(boundSocket()) { listen(listener_, backlog); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    ~ScriptedPeer()
    {
        close();
        ::close(listener_);
    }

    uint16_t port() const { return boundPort(listener_); }

    bool accept()
    {
        pollfd incoming{listener_, POLLIN, 0};
        if (poll(&incoming, 1, progressTimeoutMs) != 1)
            return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const timeval readTimeout{progressTimeoutMs / 1000, 0};
        setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
        return connection_ >= 0;
    }

    // Up to count bytes; fewer when the connection ends or nothing comes for the progress time-out.
    CtrlBytes read(size_t count)
    {
        CtrlBytes bytes(count);
        size_t received = 0;
        while (received < count) {
            const ssize_t n = recv(connection_, bytes.data() + received, count - received, 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        bytes.resize(received);
        return bytes;
    }

    bool readsEnd()
    {
        uint8_t byte;
        return recv(connection_, &byte, 1, 0) == 0;
    }

    // A device that stops reading fills small buffers soon: its own, set before the client connects,
    // and the client's, set on the client's end of the accepted connection.
    void shrinkReceiveBuffer() { setBuffer(listener_, SO_RCVBUF, 4096); }

    void shrinkClientSendBuffer() const { setBuffer(clientEnd(), SO_SNDBUF, 4096); }

    // Fills the pipe from the client's end behind the module's back, so that the module's next send of
    // any size must wait. The device never reads, so what the bytes say does not matter.
    void fillClientSendQueue() const
    {
        const int client = clientEnd();
        shrinkClientSendBuffer();
        const CtrlBytes filler(4096);
        // The device's end takes a little more once it has packed what it holds; full is when it has taken
        // nothing for a while.
        auto lastTaken = std::chrono::steady_clock::now();
        const auto giveUp = lastTaken + 5s;
        while (std::chrono::steady_clock::now() - lastTaken < 200ms &&
               std::chrono::steady_clock::now() < giveUp) {
            while (send(client, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                lastTaken = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10ms);
        }
        // Nothing goes out, but the module's lock now orders these writes before its own use of the
        // socket, as the thread checker needs to see.
        ctrlSendBytes(nullptr, 0);
    }

    // Reads and drops whatever comes until the connection ends: true when it ends (in order or by a
    // reset), false when nothing comes for the progress time-out.
    bool endsAfterDraining()
    {
        uint8_t bytes[4096];
        for (;;) {
            const ssize_t n = recv(connection_, bytes, sizeof bytes, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

    void write(const CtrlBytes& bytes) { send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Bytes written here that the module has not read yet: those its end has not acknowledged, then those
    // waiting at its end, counted in that order so that none are missed on their way. Throws when they
    // cannot be counted, which ends the test as failed, not the wait for a count as met.
    size_t unreadByClient() const
    {
        int notAcknowledged = 0;
        int waiting = 0;
        if (ioctl(connection_, SIOCOUTQ, &notAcknowledged) != 0 || ioctl(clientEnd(), SIOCINQ, &waiting) != 0)
            throw std::runtime_error(std::string("cannot count the queued bytes: ") + std::strerror(errno));
        return static_cast<size_t>(notAcknowledged + waiting);
    }

    void close()
    {
        if (connection_ >= 0)
            ::close(connection_);
        connection_ = -1;
    }

    // Closes with a reset instead of an orderly end.
    void reset()
    {
        const linger abort{1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

private:
    static void setBuffer(int fd, int option, int size)
    {
        setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
    }

    // The descriptor in this process whose address is the far end of the accepted connection.
    int clientEnd() const
    {
        sockaddr_in far{}, local{};
        socklen_t length = sizeof far;
        getpeername(connection_, reinterpret_cast<sockaddr*>(&far), &length);
        for (int fd = 0; fd < 1024; ++fd) {
            length = sizeof local;
            if (fd != connection_ && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                local.sin_family == AF_INET && local.sin_port == far.sin_port &&
                local.sin_addr.s_addr == far.sin_addr.s_addr)
                return fd;
        }
        return -1;
    }

    int listener_;
    int connection_ = -1;
};

// count() once it has come to expected, or when EVENT_WAIT has passed.
size_t countAfterWait(const std::function<size_t()>& count, size_t expected)
{
    const auto giveUp = std::chrono::steady_clock::now() + EVENT_WAIT;
    while (count() != expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    return count();
}

size_t threadCountAfterWait(size_t expected)
{
    return countAfterWait(threadCount, expected);
}

class CtrlChannel : public testing::Test
{
protected:
    void SetUp() override
    {
        ctrlStopThread();
        eventLog.clear();
        requestResult = 0;
        ctrlSetCallbacks(recordNotify, recordRequest);
    }

    void TearDown() override
    {
        ctrlStopThread();
        ctrlSendTimeoutMs = defaultSendTimeoutMs;
    }

    static inline const int defaultSendTimeoutMs = ctrlSendTimeoutMs;

    // Starts the module, connects to peer and lets the peer take MSG_CONNECT.
    static void connectTo(ScriptedPeer& peer)
    {
        ctrlStart(0);
        ASSERT_EQ(ctrlConnect(LOOPBACK, peer.port(), &descriptor, SESSION, 1, 3), int(CONNECT_SIZE));
        ASSERT_TRUE(peer.accept());
        ASSERT_EQ(peer.read(CONNECT_SIZE).size(), CONNECT_SIZE);
    }
};

TEST_F(CtrlChannel, SendsEachMessageWholeAndDisconnectsWithoutEvent)
{
    ScriptedPeer peer;
    ctrlStart(0);
    ASSERT_EQ(ctrlConnect(LOOPBACK, peer.port(), &descriptor, SESSION, 1, 3), int(CONNECT_SIZE));
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(hex(peer.read(CONNECT_SIZE)), hex(ctrlMessage(MSG_CONNECT, 0x44434241, 1, &descriptor)));

    // Each request carries the session of its own call.
    EXPECT_EQ(ctrlSendShare("WXYZ", 1), 12);
    EXPECT_EQ(hex(peer.read(12)), "4A 58 01 02 5A 59 58 57 00 01 00 00");
    EXPECT_EQ(ctrlSendStop(SESSION, 1), 12);
    EXPECT_EQ(hex(peer.read(12)), "4A 58 01 03 44 43 42 41 00 01 00 00");
    EXPECT_EQ(ctrlSendFrameSent(SESSION, 1), 12);
    EXPECT_EQ(hex(peer.read(12)), "4A 58 01 08 44 43 42 41 00 01 00 00");
    EXPECT_EQ(ctrlDisconnect(SESSION, 1), 12);
    EXPECT_EQ(hex(peer.read(12)), "4A 58 01 04 44 43 42 41 00 01 00 00");

    EXPECT_TRUE(peer.readsEnd());
    EXPECT_EQ(eventLog.afterQuietWait(), Events{});
    EXPECT_EQ(ctrlSendShare(SESSION, 1), -1);
}

// A connect the device refused still holds a socket: the close ends it without a message.
TEST_F(CtrlChannel, CloseEndsTheConnectionSilently)
{
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectTo(peer));
    peer.write(rawMessage(MSG_REPLY, {1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(eventLog.waitFor(1), Events{"CONNECT_REJECT [00 00 00 00] 0"});
    ctrlClose();
    EXPECT_TRUE(peer.readsEnd());
    EXPECT_EQ(eventLog.afterQuietWait(), Events{"CONNECT_REJECT [00 00 00 00] 0"});
    EXPECT_EQ(ctrlSendShare(SESSION, 1), -1);
    ctrlClose(); // nothing open: nothing happens
}

TEST_F(CtrlChannel, AnswerRightAfterConnectIsNotMissed)
{
    ScriptedPeer peer;
    std::thread device([&peer] {
        if (peer.accept() && peer.read(CONNECT_SIZE).size() == CONNECT_SIZE)
            peer.write(rawMessage(MSG_REPLY, {0, 1}, 2));
    });
    ctrlStart(0);
    EXPECT_EQ(ctrlConnect(LOOPBACK, peer.port(), &descriptor, SESSION, 1, 3), int(CONNECT_SIZE));
    device.join();
    EXPECT_EQ(eventLog.waitFor(1),
              Events{"CONNECT_ACCEPT {n=0 types=[] tag2=0 rate=0 w=0 h=0 tag6=0 tag7=0 ver=2} 0"});
}

TEST_F(CtrlChannel, DeviceRequestsAreAnsweredWithTheKeptSession)
{
    struct Case
    {
        int result;
        std::string reply;
    };
    for (const Case& c : {Case{0, "4A 58 01 07 44 43 42 41 00 01 00 02 00 02"},
                          Case{3, "4A 58 01 07 44 43 42 41 00 01 00 06 03 02 00 00 00 00"}}) {
        SCOPED_TRACE(c.result);
        eventLog.clear();
        requestResult = c.result;
        ScriptedPeer peer;
        ASSERT_NO_FATAL_FAILURE(connectTo(peer));
        // The frame request is not answered: the first bytes back are the share reply.
        peer.write(rawMessage(MSG_FRAME_REQUEST, {0x01, 0x03, 0x01, 0x05}, 1, 0x99999999));
        peer.write(rawMessage(MSG_SHARE, {}, 1, 0x12345678));
        EXPECT_EQ(hex(peer.read(c.reply.size() / 3 + 1)), c.reply);
        EXPECT_EQ(
            eventLog.waitFor(2),
            (Events{"request REQUESTBYPEER_FRAME {n=1 types=[] tag2=0 rate=5 w=0 h=0 tag6=0 tag7=0 ver=0} 0",
                    "request REQUESTBYPEER_SHARE 0"}));
        ctrlDisconnect(SESSION, 1);
    }
}

TEST_F(CtrlChannel, RequestWithoutRequestCallbackIsAccepted)
{
    ctrlSetCallbacks(recordNotify, nullptr);
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectTo(peer));
    peer.write(rawMessage(MSG_STOP, {}));
    EXPECT_EQ(hex(peer.read(14)), "4A 58 01 07 44 43 42 41 00 01 00 02 00 03");
}

TEST_F(CtrlChannel, PeerDisconnectLeavesTheThreadIdleForTheNextConnection)
{
    {
        ScriptedPeer peer;
        ASSERT_NO_FATAL_FAILURE(connectTo(peer));
        // A request behind the disconnect in the same read belongs to a channel that has ended.
        CtrlBytes disconnectThenShare = rawMessage(MSG_DISCONNECT, {});
        const CtrlBytes share = rawMessage(MSG_SHARE, {});
        disconnectThenShare.insert(disconnectThenShare.end(), share.begin(), share.end());
        peer.write(disconnectThenShare);
        EXPECT_EQ(eventLog.waitFor(1), Events{"PEER_DISCONNECT 0"});
        EXPECT_TRUE(peer.readsEnd());
        peer.close();
        EXPECT_EQ(eventLog.afterQuietWait(), Events{"PEER_DISCONNECT 0"});
        EXPECT_EQ(ctrlSendFrameSent(SESSION, 1), -1);
    }
    eventLog.clear();
    const size_t threads = threadCount();
    ScriptedPeer next;
    ASSERT_NO_FATAL_FAILURE(connectTo(next));
    EXPECT_EQ(threadCount(), threads);
    next.write(rawMessage(MSG_REPLY, {0, 2}));
    EXPECT_EQ(eventLog.waitFor(1), Events{"SHARE_ACCEPT 0"});
}

TEST_F(CtrlChannel, PeerCloseRaisesNetworkFailOnce)
{
    {
        ScriptedPeer peer;
        ASSERT_NO_FATAL_FAILURE(connectTo(peer));
        peer.close();
        EXPECT_EQ(eventLog.waitFor(1), Events{"NETWORK_FAIL 0"});
        EXPECT_EQ(ctrlSendFrameSent(SESSION, 1), -1);
        EXPECT_EQ(eventLog.afterQuietWait(), Events{"NETWORK_FAIL 0"});
    }
    // The thread has ended; the next start brings a reader again.
    eventLog.clear();
    ScriptedPeer next;
    ASSERT_NO_FATAL_FAILURE(connectTo(next));
    next.write(rawMessage(MSG_REPLY, {0, 3}));
    EXPECT_EQ(eventLog.waitFor(1), Events{"STOP_ACCEPT 0"});
}

TEST_F(CtrlChannel, ConnectReplacesAnOpenConnectionAndStartsWithNoOldBytes)
{
    ScriptedPeer first;
    ASSERT_NO_FATAL_FAILURE(connectTo(first));
    const CtrlBytes reply = rawMessage(MSG_REPLY, {0, 2});
    first.write(CtrlBytes(reply.begin(), reply.begin() + 5));
    ASSERT_EQ(countAfterWait([&] { return first.unreadByClient(); }, 0), 0u);

    ScriptedPeer second;
    ASSERT_NO_FATAL_FAILURE(connectTo(second));
    EXPECT_TRUE(first.readsEnd());
    second.write(rawMessage(MSG_REPLY, {0, 3}));
    EXPECT_EQ(eventLog.waitFor(1), Events{"STOP_ACCEPT 0"});
    EXPECT_EQ(eventLog.afterQuietWait(), Events{"STOP_ACCEPT 0"});
}

TEST_F(CtrlChannel, RefusedConnectReturnsMinus2)
{
    const int notListening = boundSocket();
    ctrlStart(0);
    EXPECT_EQ(ctrlConnect(LOOPBACK, boundPort(notListening), &descriptor, SESSION, 1, 3), -2);
    EXPECT_EQ(ctrlSendShare(SESSION, 1), -1);
    close(notListening);
}

TEST_F(CtrlChannel, ConnectGivesUpAfterItsTimeOut)
{
    // With backlog 0 one waiting connection fills the queue; later handshakes never complete.
    ScriptedPeer full(0);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(full.port());
    ASSERT_EQ(connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctrlConnect(LOOPBACK, full.port(), &descriptor, SESSION, 1, 1), -2);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(ctrlSendShare(SESSION, 1), -1);
    close(filler);
}

TEST_F(CtrlChannel, TimeOutZeroMeansThirtySeconds)
{
    EXPECT_EQ(ctrlConnectTimeoutSeconds(0), 30);
    EXPECT_EQ(ctrlConnectTimeoutSeconds(3), 3);
}

TEST_F(CtrlChannel, UnresolvableHostDoesNotEndTheProcess)
{
    constexpr int noNamespace = 77;
    const pid_t child = fork();
    if (child == 0) {
        // A private network namespace, so that the failing lookup sends nothing off this machine. Root
        // needs no user namespace, which a process with threads (as under a sanitizer) cannot enter.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            _exit(noNamespace);
        const int result = ctrlConnect("no-such-device.invalid", 50000, &descriptor, SESSION, 1, 3);
        _exit(result == -3 && ctrlSendShare(SESSION, 1) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == noNamespace)
        GTEST_SKIP() << "no private network namespace here";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CtrlChannel, SendToAClosedPeerFailsWithoutSigpipe)
{
    ScriptedPeer peer;
    // No receive thread: nothing notices the reset, so the sends meet the dead socket.
    ASSERT_EQ(ctrlConnect(LOOPBACK, peer.port(), &descriptor, SESSION, 1, 3), int(CONNECT_SIZE));
    ASSERT_TRUE(peer.accept());
    peer.reset();
    std::this_thread::sleep_for(20ms);
    int result = 0;
    for (int i = 0; i < 3; ++i)
        result = ctrlSendFrameSent(SESSION, 1);
    EXPECT_EQ(result, -1);
}

TEST_F(CtrlChannel, SendWithoutConnectionReturnsMinus1)
{
    EXPECT_EQ(ctrlSendShare(SESSION, 1), -1);
    EXPECT_EQ(ctrlSendStop(SESSION, 1), -1);
    EXPECT_EQ(ctrlSendFrameSent(SESSION, 1), -1);
    EXPECT_EQ(ctrlDisconnect(SESSION, 1), -1);
}

TEST_F(CtrlChannel, StartingAgainKeepsOneReceiveThread)
{
    const size_t before = threadCount();
    ctrlStart(0);
    const size_t started = threadCount();
    EXPECT_GT(started, before);
    ctrlStart(0);
    ctrlStart(0);
    EXPECT_EQ(threadCount(), started);
}

TEST_F(CtrlChannel, ConcurrentSendsNeverInterleave)
{
    constexpr int perThread = 500;
    constexpr int deviceRequests = 100;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectTo(peer));
    // Replies from the receive thread go out between the requests of the two sending threads.
    for (int i = 0; i < deviceRequests; ++i)
        peer.write(rawMessage(MSG_SHARE, {}));
    const auto sendMany = [](int (*send)(const char*, uint16_t), const char* session) {
        for (int i = 0; i < perThread; ++i)
            send(session, 1);
    };
    std::thread shares(sendMany, ctrlSendShare, "AAAA");
    std::thread frames(sendMany, ctrlSendFrameSent, "BBBB");
    shares.join();
    frames.join();

    const CtrlBytes stream = peer.read(2 * perThread * 12 + deviceRequests * 14);
    CtrlReassembler reassembler;
    reassembler.append(stream.data(), stream.size());
    const std::string share = hex(rawMessage(MSG_SHARE, {}, 1, ctrlSessionKey("AAAA")));
    const std::string frame = hex(rawMessage(MSG_FRAME_SENT, {}, 1, ctrlSessionKey("BBBB")));
    const std::string reply = hex(ctrlReplyMessage(ctrlSessionKey(SESSION), MSG_SHARE, 0));
    int shareCount = 0, frameCount = 0, replyCount = 0;
    for (CtrlBytes message; reassembler.next(message);) {
        const std::string text = hex(message);
        shareCount += text == share;
        frameCount += text == frame;
        replyCount += text == reply;
    }
    EXPECT_EQ(shareCount, perThread);
    EXPECT_EQ(frameCount, perThread);
    EXPECT_EQ(replyCount, deviceRequests);
    EXPECT_EQ(reassembler.bufferedBytes(), 0u);
}

// Holds the receive thread in the event until the test lets it go.
std::promise<void> eventLetGo;
std::shared_future<void> eventLetGoSeen = eventLetGo.get_future().share();

int recordNotifyAndHold(int code, const void* data, int length)
{
    recordNotify(code, data, length);
    eventLetGoSeen.wait();
    return 0;
}

TEST_F(CtrlChannel, ReceiveThreadWithoutADescriptorReportsTheLossOnceAndEnds)
{
    // A first connection shows the receive thread at work before the descriptors run out; the thread is
    // then held in the loss event until they are back, as a sanitizer's checks on a starting or ending
    // thread need descriptors of their own.
    const size_t descriptorsBefore = openDescriptorCount();
    {
        ScriptedPeer first;
        ASSERT_NO_FATAL_FAILURE(connectTo(first));
        first.write(rawMessage(MSG_REPLY, {0, 2}));
        ASSERT_EQ(eventLog.waitFor(1), Events{"SHARE_ACCEPT 0"});
        ctrlDisconnect(SESSION, 1);
        eventLog.clear();
    }
    // The thread gives back its copy of the first connection in its own time; a copy given back after
    // the descriptors are used up would leave one free for the second.
    ASSERT_EQ(countAfterWait(openDescriptorCount, descriptorsBefore), descriptorsBefore);
    ctrlSetCallbacks(recordNotifyAndHold, recordRequest);
    ScriptedPeer peer;
    const size_t withReader = threadCount();
    // Checked once the descriptors are back: reporting a failure needs some.
    int connected = -1;
    Events events;
    int sentAfterLoss = 0;
    {
        DescriptorsUsedUp used;
        // The connection takes the last descriptor; the receive thread finds none for its own copy.
        connected = ctrlConnect(LOOPBACK, peer.port(), &descriptor, SESSION, 1, 3);
        events = eventLog.waitFor(1);
        sentAfterLoss = ctrlSendFrameSent(SESSION, 1);
    }
    eventLetGo.set_value();
    // MSG_CONNECT may meet the connection already lost.
    EXPECT_TRUE(connected == int(CONNECT_SIZE) || connected == -1) << connected;
    EXPECT_EQ(events, Events{"NETWORK_FAIL 0"});
    EXPECT_EQ(sentAfterLoss, -1);
    EXPECT_EQ(eventLog.afterQuietWait(), Events{"NETWORK_FAIL 0"});
    EXPECT_EQ(threadCountAfterWait(withReader - 1), withReader - 1);
}

TEST_F(CtrlChannel, SendToADeviceThatStopsReadingFailsInBoundedTime)
{
    using Call = int (*)(const char*, uint16_t);
    struct Case
    {
        const char* what;
        bool deviceAsks; // the receive thread's reply meets the full pipe first
        Call call;
    };
    const Case cases[] = {
        {"frame-sent", false, ctrlSendFrameSent},
        {"frame-sent while a reply is stuck", true, ctrlSendFrameSent},
        {"stop while a reply is stuck", true, ctrlSendStop},
        {"logout while a reply is stuck", true, ctrlDisconnect},
        {"logout", false, ctrlDisconnect},
    };
    // A caller waits at most once for a stuck send and then fails at once; the limit only tells a hang.
    ctrlSendTimeoutMs = 300;
    constexpr auto hang = 5000ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eventLog.clear();
        ScriptedPeer peer;
        peer.shrinkReceiveBuffer();
        ASSERT_NO_FATAL_FAILURE(connectTo(peer));
        const size_t withReader = threadCount();
        peer.fillClientSendQueue();
        if (c.deviceAsks) {
            peer.write(rawMessage(MSG_SHARE, {}));
            eventLog.waitFor("request REQUESTBYPEER_SHARE 0");
        }
        EXPECT_EQ(returnsWithin(hang, [&] { return c.call(SESSION, 1); }), -1);

        eventLog.waitFor("NETWORK_FAIL 0");
        const Events events = eventLog.afterQuietWait();
        EXPECT_EQ(withoutRequests(events), Events{"NETWORK_FAIL 0"});
        EXPECT_EQ(returnsWithin(hang, [] { return ctrlSendShare(SESSION, 1); }), -1);
        EXPECT_TRUE(peer.endsAfterDraining());
        EXPECT_EQ(threadCountAfterWait(withReader - 1), withReader - 1);
    }
}

TEST_F(CtrlChannel, FrameSentMessagesToADeviceThatStopsReadingEndInALostConnection)
{
    ctrlSendTimeoutMs = 300;
    ScriptedPeer peer;
    peer.shrinkReceiveBuffer();
    ASSERT_NO_FATAL_FAILURE(connectTo(peer));
    peer.shrinkClientSendBuffer();
    const int result = returnsWithin(20s, [] {
        int sent = 0;
        for (int i = 0; i < 10000000 && (sent = ctrlSendFrameSent(SESSION, 1)) == 12; ++i) {
        }
        return sent;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(eventLog.waitFor(1), Events{"NETWORK_FAIL 0"});
    EXPECT_EQ(eventLog.afterQuietWait(), Events{"NETWORK_FAIL 0"});
    EXPECT_TRUE(peer.endsAfterDraining());
}

TEST_F(CtrlChannel, NothingOfALostConnectionIsHandledAfterItsLoss)
{
    ctrlSendTimeoutMs = 300;
    ScriptedPeer peer;
    peer.shrinkReceiveBuffer();
    ASSERT_NO_FATAL_FAILURE(connectTo(peer));
    peer.fillClientSendQueue();
    // One read brings several requests; the first reply cannot leave and the connection is lost.
    CtrlBytes requests;
    for (int i = 0; i < 5; ++i) {
        const CtrlBytes share = rawMessage(MSG_SHARE, {});
        requests.insert(requests.end(), share.begin(), share.end());
    }
    peer.write(requests);
    EXPECT_EQ(eventLog.waitFor(2), (Events{"request REQUESTBYPEER_SHARE 0", "NETWORK_FAIL 0"}));
    EXPECT_EQ(eventLog.afterQuietWait(), (Events{"request REQUESTBYPEER_SHARE 0", "NETWORK_FAIL 0"}));
}

} // namespace
