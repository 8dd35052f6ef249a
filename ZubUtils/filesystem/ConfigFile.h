#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zub {

// A configuration file opened for reading. Only a regular file of at most
// MAX_BYTES is taken; it is opened without blocking, so a FIFO or a device
// planted at the name is refused at once instead of stalling the read.
// Failures come back as a reason; nothing throws but std::bad_alloc.
class ConfigFile {
public:
    static constexpr uint64_t MAX_BYTES = 1u << 20;
    // Of all the files of one read: a file with its bases.
    static constexpr uint64_t MAX_READ_BYTES = 4u << 20;

    // Adds a file's size to the bytes read so far; false, with the reason,
    // when the sum passes MAX_READ_BYTES.
    static bool CountRead(uint64_t& total, uint64_t bytes, std::string& why);

    ConfigFile() = default;
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // nativePath: as the system takes it. False, with the reason in why,
    // when it cannot be opened or is not a regular file of at most MAX_BYTES.
    [[nodiscard]] bool Open(const std::string& nativePath, std::string& why);
    // After a failed Open: something is at the name (it is not missing, nor
    // a folder on the way), but it is not taken. A link to a missing file is
    // refused so ("a link to a missing file").
    bool WasRefused() const { return m_refused; }
    // The status of the open file (device and inode tell files apart).
    const struct stat& GetStatus() const { return m_status; }
    // The whole content, refused when it grows past MAX_BYTES while read.
    bool ReadAll(std::string& content, std::string& why);

private:
    int m_fd = -1;
    bool m_refused = false;
    struct stat m_status {};
};

}  // namespace zub
