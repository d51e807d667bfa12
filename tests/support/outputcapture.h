// What this process writes to its standard output or standard error while a capture lives. The stream goes
// to a temporary file, so that what the program and its libraries print there (oRTP's warnings, the
// client's own notes) can be read back and counted.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

class OutputCapture
{
public:
    // stream: stdout or stderr. See capturing() for whether it could be taken.
    explicit OutputCapture(std::FILE* stream) : stream_(stream)
    {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = dup(fileno(stream_));
        capturing_ = file_ != nullptr && saved_ >= 0 && dup2(fileno(file_), fileno(stream_)) >= 0;
    }
    // Gives the stream back.
    ~OutputCapture()
    {
        std::fflush(stream_);
        if (capturing_)
            dup2(saved_, fileno(stream_));
        if (saved_ >= 0)
            close(saved_);
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool capturing() const { return capturing_; }

    // All printed so far. Read with pread: the stream writes at the file's offset, which it shares.
    std::string text() const
    {
        std::fflush(stream_);
        struct stat status
        {
        };
        if (!capturing_ || fstat(fileno(file_), &status) != 0)
            return {};
        std::string printed(static_cast<size_t>(status.st_size), '\0');
        size_t done = 0;
        while (done < printed.size()) {
            const ssize_t got = pread(fileno(file_), &printed[done], printed.size() - done, off_t(done));
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        printed.resize(done);
        return printed;
    }

private:
    std::FILE* stream_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    bool capturing_ = false;
};

inline size_t lineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The count of lines in `printed` and the first three, on the standard error.
inline void reportStandardOutput(const std::string& printed)
{
    size_t start = 0;
    std::string first;
    for (int line = 0; line < 3 && start < printed.size(); ++line) {
        const size_t end = std::min(printed.find('\n', start), printed.size());
        first += "    " + printed.substr(start, end - start) + "\n";
        start = end + 1;
    }
    std::fprintf(stderr, "lines on the standard output: %zu, the first:\n%s", lineCount(printed),
                 first.c_str());
}
