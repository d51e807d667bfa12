// The socket and thread layer of the control channel: POSIX sockets and one std::thread. Everything it
// receives goes through the pure codec.
#include "ctrlchannel_p.h"
#include "ctrlcodec.h"
#include "sharectl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// A socket and the number of the connection it belongs to. The number tells a connection apart from a
// later one that got the same descriptor back from the system.
struct CtrlSocket
{
    int fd;
    uint32_t connection;
};

constexpr CtrlSocket CTRL_NO_SOCKET{-1, 0};

using CtrlByteHandler = void (*)(const uint8_t* bytes, size_t count);

constexpr int NOT_CONNECTED = -2;
constexpr int HOST_NOT_RESOLVED = -3;
constexpr int DEFAULT_CONNECT_TIMEOUT_SECONDS = 30;
constexpr size_t READ_SIZE = 200;
// The reader wakes at least this often while a socket is watched, to see the run flag.
constexpr timespec READ_WAIT{5, 350 * 1000};
constexpr std::chrono::milliseconds IDLE_POLL{1};
constexpr ssize_t NOTHING_READ = -2;
constexpr int SEND_TIMED_OUT = -2;

using Clock = std::chrono::steady_clock;

std::atomic<CtrlNotifyFn> notifyCallback{nullptr};
std::atomic<CtrlRequestFn> requestCallback{nullptr};
std::atomic<CtrlSocket> ctrlSocket{CTRL_NO_SOCKET};
std::atomic<CtrlSocket> watchedSocket{CTRL_NO_SOCKET};
std::atomic<bool> receiveRunning{true};
std::atomic<uint32_t> sessionCell{0};
std::atomic<uint32_t> lastConnection{0};
// Held from the start to the end of every send and every close, and around each read, so that a read
// never meets a socket that a close has given back to the system.
std::mutex socketLock;

// Used by the receive thread alone. readingFd is the thread's own duplicate of the watched socket: a
// close by the other thread cannot hand its number to a new descriptor while the thread waits on it.
CtrlReassembler reassembly;
CtrlSocket readingSocket = CTRL_NO_SOCKET;
int readingFd = -1;

// The receive thread's life; threadAlive is guarded by threadLock. startCount tells the thread that a
// start came after it took up a connection that is now lost, so it must not end.
std::mutex threadLock;
std::thread receiveThread;
bool threadAlive = false;
std::atomic<uint32_t> startCount{0};

bool sameSocket(CtrlSocket a, CtrlSocket b)
{
    return a.fd == b.fd && a.connection == b.connection;
}

void saveSession(uint32_t sessionKey)
{
    sessionCell = sessionKey;
}

void watchSocket(CtrlSocket socket)
{
    watchedSocket = socket;
}

void setRunning(bool running)
{
    receiveRunning = running;
}

// ---- Sending and closing, with socketLock held ----

bool waitWritableUntil(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wanted{fd, POLLOUT, 0};
        const int rc = poll(&wanted, 1, static_cast<int>(left.count()));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

// Result: count, -1 when the send failed, SEND_TIMED_OUT when the device took nothing for too long.
int sendLocked(int fd, const uint8_t* bytes, size_t count)
{
    if (fd < 0)
        return -1;
    // Never blocking, so that a device that stops reading cannot hold the lock, and every thread waiting
    // for it, for longer than the time-out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ctrlSendTimeoutMs.load());
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL: a device that has closed its end must not end the process with SIGPIPE.
        const ssize_t n = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return -1;
        if (!waitWritableUntil(fd, deadline))
            return SEND_TIMED_OUT;
    }
    return static_cast<int>(count);
}

// Result: whether it closed the socket (false when another close came first).
bool closeLocked(CtrlSocket socket)
{
    if (watchedSocket.load().connection == socket.connection)
        watchSocket(CTRL_NO_SOCKET);
    const CtrlSocket current = ctrlSocket.load();
    if (current.fd < 0 || !sameSocket(current, socket))
        return false;
    // shutdown wakes the receive thread if it is waiting on this socket.
    shutdown(current.fd, SHUT_RDWR);
    close(current.fd);
    ctrlSocket = CTRL_NO_SOCKET;
    return true;
}

// A send that could not finish may have left part of a message on the stream: the connection is reset
// rather than ended in order.
bool resetLocked(CtrlSocket socket)
{
    const linger reset{1, 0};
    if (sameSocket(ctrlSocket.load(), socket))
        setsockopt(socket.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return closeLocked(socket);
}

void closeSocket(CtrlSocket socket)
{
    std::lock_guard<std::mutex> lock(socketLock);
    closeLocked(socket);
}

// ---- Messages and losses ----

void notifyClient(CtrlEvent event, const void* data, int length)
{
    if (const CtrlNotifyFn callback = notifyCallback.load())
        callback(event, data, length);
}

// Raised by whichever thread closed the lost connection, so that it is reported once. The receive thread
// ends with it, unless a start came after startsSeen.
void reportLoss(uint32_t startsSeen)
{
    {
        std::lock_guard<std::mutex> lock(threadLock);
        if (startCount == startsSeen)
            setRunning(false);
    }
    notifyClient(NETWORK_FAIL, nullptr, 0);
}

enum class AfterSend
{
    KeepOpen,
    Close,
};

// One message on the current connection. A send that cannot finish within the time-out is the loss of
// the connection.
int sendMessage(const uint8_t* bytes, size_t count, AfterSend after)
{
    const uint32_t startsSeen = startCount;
    bool lost = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(socketLock);
        const CtrlSocket socket = ctrlSocket.load();
        result = sendLocked(socket.fd, bytes, count);
        if (result == SEND_TIMED_OUT) {
            lost = resetLocked(socket);
            result = -1;
        }
        if (after == AfterSend::Close) {
            saveSession(0);
            closeLocked(socket);
        }
    }
    if (lost)
        reportLoss(startsSeen);
    return result;
}

// ---- Connecting ----

bool resolveIpv4(const char* host, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0) {
        std::fprintf(stderr, "error: gethostbyname: %s\n", gai_strerror(rc));
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool setNonBlocking(int fd, bool on)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool connectWithin(int fd, const sockaddr_in& peer, int seconds)
{
    if (!setNonBlocking(fd, true))
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    if (errno != EINPROGRESS || !waitWritableUntil(fd, Clock::now() + std::chrono::seconds(seconds)))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool makeBlockingWithKeepAlive(int fd)
{
    const int on = 1;
    return setNonBlocking(fd, false) && setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

// Result: the socket, or -1 (no socket), -2 (refused, failed, timed out), -3 (host did not resolve).
int tcpConnect(const char* host, int port, int timeoutSeconds)
{
    in_addr address{};
    if (!host || !resolveIpv4(host, address))
        return HOST_NOT_RESOLVED;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (!connectWithin(fd, peer, ctrlConnectTimeoutSeconds(timeoutSeconds)) ||
        !makeBlockingWithKeepAlive(fd)) {
        close(fd);
        return NOT_CONNECTED;
    }
    return fd;
}

void installConnection(int fd, uint32_t sessionKey)
{
    std::lock_guard<std::mutex> lock(socketLock);
    closeLocked(ctrlSocket.load());
    const CtrlSocket socket{fd, ++lastConnection};
    ctrlSocket = socket;
    saveSession(sessionKey);
    // Watched before MSG_CONNECT leaves, so that an immediate answer is read.
    watchSocket(socket);
}

int sendHeaderOnly(CtrlMsgType msgType, const char* sessionBytes, uint16_t seq)
{
    const CtrlBytes message = ctrlMessage(msgType, ctrlSessionKey(sessionBytes), seq, nullptr);
    return ctrlSendBytes(message.data(), message.size());
}

// ---- Receiving ----

bool threadShouldEnd()
{
    if (receiveRunning)
        return false;
    std::lock_guard<std::mutex> lock(threadLock);
    if (receiveRunning)
        return false;
    threadAlive = false;
    return true;
}

bool waitReadable(int fd)
{
    pollfd wanted{fd, POLLIN, 0};
    return ppoll(&wanted, 1, &READ_WAIT, nullptr) > 0 && (wanted.revents & (POLLIN | POLLHUP | POLLERR));
}

void stopReading()
{
    if (readingFd >= 0)
        close(readingFd);
    readingFd = -1;
    readingSocket = CTRL_NO_SOCKET;
}

enum class Takeover
{
    Reading,
    ClosedMeanwhile,
    NoDescriptor,
};

// Takes up a newly watched connection, unless a close came first.
Takeover startReading(CtrlSocket socket)
{
    std::lock_guard<std::mutex> lock(socketLock);
    stopReading();
    if (!sameSocket(watchedSocket.load(), socket))
        return Takeover::ClosedMeanwhile;
    readingFd = fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
    if (readingFd < 0)
        return Takeover::NoDescriptor;
    readingSocket = socket;
    reassembly.clear(); // a new connection starts with no bytes of the old one
    return Takeover::Reading;
}

// Result: bytes read, 0 for a closed connection, -1 for an error, NOTHING_READ when the socket is no
// longer watched or had nothing after all.
ssize_t readIfWatched(uint8_t* buffer)
{
    std::lock_guard<std::mutex> lock(socketLock);
    if (!sameSocket(watchedSocket.load(), readingSocket))
        return NOTHING_READ;
    const ssize_t count = recv(readingFd, buffer, READ_SIZE, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return NOTHING_READ;
    return count;
}

void loseConnection(CtrlSocket socket, uint32_t startsSeen)
{
    // Closed before the event, so that a send made on the event fails instead of meeting a dead socket.
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(socketLock);
        closed = closeLocked(socket);
    }
    if (closed)
        reportLoss(startsSeen);
}

// Whether the connection that the thread reads is still open (true with none, when bytes are handed in
// without a socket).
bool stillReading()
{
    return sameSocket(watchedSocket.load(), readingSocket);
}

// The thread body: reads the watched socket and hands the bytes to handler while the run flag is set.
int receiveLoop(CtrlByteHandler handler)
{
    uint8_t buffer[READ_SIZE];
    while (!threadShouldEnd()) {
        const uint32_t startsSeen = startCount;
        const CtrlSocket socket = watchedSocket.load();
        if (socket.fd < 0) {
            stopReading();
            std::this_thread::sleep_for(IDLE_POLL);
            continue;
        }
        if (!sameSocket(socket, readingSocket)) {
            const Takeover takeover = startReading(socket);
            // Without a descriptor of its own the thread cannot read this connection safely; trying
            // again would only spin, so the connection counts as lost.
            if (takeover == Takeover::NoDescriptor)
                loseConnection(socket, startsSeen);
            if (takeover != Takeover::Reading)
                continue;
        }
        if (!waitReadable(readingFd))
            continue;
        const ssize_t count = readIfWatched(buffer);
        if (count == NOTHING_READ)
            continue;
        if (count <= 0) {
            loseConnection(socket, startsSeen);
            continue;
        }
        handler(buffer, static_cast<size_t>(count));
    }
    stopReading();
    return 0;
}

void startThread()
{
    std::lock_guard<std::mutex> lock(threadLock);
    ++startCount;
    setRunning(true);
    if (threadAlive)
        return;
    if (receiveThread.joinable())
        receiveThread.join();
    threadAlive = true;
    receiveThread = std::thread(receiveLoop, ctrlOnReceive);
}

class ChannelTarget : public CtrlDispatchTarget
{
public:
    void notify(CtrlEvent event, const void* data, int length) override { notifyClient(event, data, length); }

    int request(CtrlEvent event, const void* data, int length) override
    {
        const CtrlRequestFn callback = requestCallback.load();
        return callback ? callback(event, data, length) : 0;
    }

    void reply(uint8_t answeredType, int result) override
    {
        const CtrlBytes message = ctrlReplyMessage(sessionCell.load(), answeredType, result);
        ctrlSendBytes(message.data(), message.size());
    }

    void peerDisconnected() override { closeSocket(readingSocket); }
};

// One complete message. Returns false when it ended the connection.
bool dispatch(const uint8_t* message, size_t length)
{
    ChannelTarget target;
    return ctrlDispatchMessage(message, length, target);
}

} // namespace

// ---- Operations the tests call ----

int ctrlSendBytes(const uint8_t* bytes, size_t count)
{
    return sendMessage(bytes, count, AfterSend::KeepOpen);
}

void ctrlStopThread()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(threadLock);
        setRunning(false);
        ending = std::move(receiveThread);
    }
    closeSocket(ctrlSocket.load());
    if (ending.joinable())
        ending.join();
    reassembly.clear();
}

int ctrlConnectTimeoutSeconds(int timeoutSeconds)
{
    return timeoutSeconds > 0 ? timeoutSeconds : DEFAULT_CONNECT_TIMEOUT_SECONDS;
}

void ctrlOnReceive(const uint8_t* bytes, size_t count)
{
    reassembly.append(bytes, count);
    CtrlBytes message;
    while (reassembly.next(message)) {
        // Nothing more of a connection that a message, its reply or the other thread has closed.
        if (!dispatch(message.data(), message.size()) || !stillReading()) {
            reassembly.clear();
            return;
        }
    }
}

// ---- Operations ----

uint32_t ctrlSessionKey(const char* sessionBytes)
{
    uint32_t key = 0;
    for (int i = 0; sessionBytes && i < 4 && sessionBytes[i] != '\0'; ++i)
        key |= static_cast<uint32_t>(static_cast<uint8_t>(sessionBytes[i])) << (8 * i);
    return key;
}

void ctrlSetCallbacks(CtrlNotifyFn notify, CtrlRequestFn request)
{
    notifyCallback = notify;
    requestCallback = request;
}

int ctrlStart(int /*unused*/)
{
    // POSIX sockets need no start-up, so there is no failure to report.
    watchSocket(CTRL_NO_SOCKET);
    startThread();
    return 0;
}

int ctrlConnect(const char* host, int port, const CtrlParams* params, const char* sessionBytes, uint16_t seq,
                int timeoutSeconds)
{
    const int fd = tcpConnect(host, port, timeoutSeconds);
    if (fd < 0)
        return fd;
    const uint32_t sessionKey = ctrlSessionKey(sessionBytes);
    installConnection(fd, sessionKey);
    const CtrlBytes message = ctrlMessage(MSG_CONNECT, sessionKey, seq, params);
    return ctrlSendBytes(message.data(), message.size());
}

int ctrlSendShare(const char* sessionBytes, uint16_t seq)
{
    return sendHeaderOnly(MSG_SHARE, sessionBytes, seq);
}

int ctrlSendStop(const char* sessionBytes, uint16_t seq)
{
    return sendHeaderOnly(MSG_STOP, sessionBytes, seq);
}

int ctrlSendFrameSent(const char* sessionBytes, uint16_t seq)
{
    return sendHeaderOnly(MSG_FRAME_SENT, sessionBytes, seq);
}

int ctrlDisconnect(const char* sessionBytes, uint16_t seq)
{
    const CtrlBytes message = ctrlMessage(MSG_DISCONNECT, ctrlSessionKey(sessionBytes), seq, nullptr);
    // Sent and closed under one lock hold: the device's reaction to the message can never be read
    // first and taken for a lost connection.
    return sendMessage(message.data(), message.size(), AfterSend::Close);
}

void ctrlClose()
{
    std::lock_guard<std::mutex> lock(socketLock);
    saveSession(0);
    closeLocked(ctrlSocket.load());
}

namespace {

// Ends the receive thread before the module's state goes away at process exit.
struct ReceiveThreadOwner
{
    ~ReceiveThreadOwner() { ctrlStopThread(); }
} receiveThreadOwner;

} // namespace
