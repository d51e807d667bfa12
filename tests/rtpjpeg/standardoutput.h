// The standard output of this process sent to a temporary file, so that what a share prints there (oRTP's
// warnings go there) can be read back and counted.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

class StandardOutputCapture
{
public:
    StandardOutputCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot capture the standard output");
    }
    // Gives the standard output back.
    ~StandardOutputCapture()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // All printed so far. Read with pread: the standard output writes at the file's offset, which it shares.
    std::string text() const
    {
        std::fflush(stdout);
        struct stat status
        {
        };
        fstat(fileno(file_), &status);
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
    FILE* file_ = nullptr;
    int saved_ = -1;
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
