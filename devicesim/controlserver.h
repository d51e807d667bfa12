#pragma once

// The device's side of the share control channel: a TCP listener that takes
// one client connection at a time, answers its connect, share and stop
// messages as the scenario says, asks for frames and records every message
// it receives.

#include "ctrlcodec.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct ControlScenario
{
    bool answerConnect = true;
    bool acceptConnect = true;
    bool answerShare = true;
    bool acceptShare = true;
    int shareAnswerDelayMs = 0; // before the answer to a share request
    std::array<std::uint8_t, 4> shareRejectDetail{};
    bool answerStop = true;
    int stopAnswerDelayMs = 0;
    int frameRequestDelayMs = 0; // after a frame-sent, before asking for the next frame
    int frameRate = 30;          // frame requests per second at most, as a device paces them; 0 no limit
    int stopAfterFrames = 0;     // asks the client to stop after this many frame-sents; 0 never
    // Once per run, after this many frame-sents of a share: closes the
    // connection, or sends MSG_DISCONNECT and closes it; 0 never.
    int closeAfterFrames = 0;
    int disconnectAfterFrames = 0;
    // Once per run, after this many frame-sents of a share: stops reading the
    // connection and keeps asking for parameters, whose answers pile up; 0 never.
    int stallAfterFrames = 0;
};

class ControlServer
{
public:
    // Receives one JSON object (as text) per message received or sent.
    using Recorder = std::function<void(const std::string& json)>;

    ControlServer(ControlScenario scenario, Recorder recorder);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on address:port and starts the thread. False with `error` set
    // when the socket cannot be bound.
    bool start(const std::string& address, int port, std::string& error);
    void stop();

    // Asks the client to stop sharing (MSG_STOP from the device's side).
    // Only writes to a descriptor, so a signal handler may call it.
    void requestStop();

private:
    using Clock = std::chrono::steady_clock;
    struct Scheduled
    {
        Clock::time_point due;
        CtrlBytes message;
        int connection; // sent only on the connection it answers
    };

    void run();
    void acceptClient();
    void readClient();
    void handle(const CtrlBytes& message);
    bool dropChannelAfterFrame();
    bool stallAfterFrame();
    void askWithoutReading();
    void schedule(CtrlBytes message, int delayMs);
    void scheduleFrameRequest();
    void sendNow(const CtrlBytes& message);
    void sendDue();
    int millisecondsToNextDue();
    void closeClient();
    void record(const std::string& json);

    const ControlScenario scenario;
    const Recorder recorder;
    int listenFd = -1;
    int clientFd = -1;
    int wakeFd = -1; // written by stop()
    int stopFd = -1; // written by requestStop()
    std::uint32_t sessionKey = 0;
    int framesSent = 0;
    bool sharing = false;
    Clock::time_point lastFrameAsked;
    int connection = 0; // counts the connections taken
    bool channelDropped = false;
    bool stalled = false;    // reads nothing more of the connection, only writes
    CtrlBytes stallRequests; // parameter requests, written round and round
    std::size_t stallWritten = 0;
    bool stallFull = false; // the client has taken no more at least once
    CtrlReassembler reassembler;
    std::vector<Scheduled> scheduled; // the server thread's alone
    std::atomic<bool> running{false};
    std::thread thread;
};
