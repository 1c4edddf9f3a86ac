#pragma once
// While alive, the process may write no file past a given size: a write beyond it fails (EFBIG)
// instead of stopping the process, which is how a test makes a write break off mid-file.

#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
};
