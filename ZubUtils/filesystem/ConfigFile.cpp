/*
 * Opens a small configuration file, checks it and reads it whole. Open must succeed before
 * ReadAll, which works on the descriptor that Open stored, so the file checked is the file read
 * even if the name is replaced in between. The destructor or the next Open closes that descriptor.
 */
#include "ZubUtils/filesystem/ConfigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zub {

ConfigFile::~ConfigFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool ConfigFile::Open(const std::string& nativePath, std::string& why) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_refused = false;
    m_fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        // Saved first, because the stat call below may overwrite errno.
        const int error = errno;
        struct stat status {};
        // A socket cannot be opened at all.
        why = ::stat(nativePath.c_str(), &status) == 0 && !S_ISREG(status.st_mode) ? "not a regular file"
                                                                                   : std::strerror(error);
        // EACCES, for example, counts as refused, while ENOENT and ENOTDIR count as missing unless
        // lstat finds something below.
        m_refused = error != ENOENT && error != ENOTDIR;
        // A link whose target is missing is still something at the name.
        if (!m_refused && ::lstat(nativePath.c_str(), &status) == 0) {
            m_refused = true;
            if (S_ISLNK(status.st_mode) && error == ENOENT) {
                why = "a link to a missing file";
            }
        }
        return false;
    }
    if (::fstat(m_fd, &m_status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(m_status.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(m_status.st_size) > MAX_BYTES) {
        why = "larger than " + std::to_string(MAX_BYTES) + " bytes";
    } else {
        return true;
    }
    m_refused = true;
    ::close(m_fd);
    // Back to -1, so the destructor does not close it twice and ReadAll answers "not open".
    m_fd = -1;
    return false;
}

bool ConfigFile::CountRead(uint64_t& total, uint64_t bytes, std::string& why) {
    // The sum stays raised after a refusal. Exactly 4194304 bytes pass, one more fails.
    total += bytes;
    if (total > MAX_READ_BYTES) {
        why = "the files of this read hold more than " + std::to_string(MAX_READ_BYTES) + " bytes";
        return false;
    }
    return true;
}

bool ConfigFile::ReadAll(std::string& content, std::string& why) {
    content.clear();
    content.reserve(static_cast<size_t>(m_status.st_size));
    char buffer[8192];
    while (m_fd >= 0) {
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count > 0) {
            // Checked before appending: 1040384 bytes plus a full piece of 8192 make 1048576 and
            // still pass.
            if (content.size() + static_cast<size_t>(count) > MAX_BYTES) {
                why = "larger than " + std::to_string(MAX_BYTES) + " bytes";
                return false;
            }
            content.append(buffer, static_cast<size_t>(count));
        } else if (count == 0) {
            return true;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
            return false;
        }
    }
    why = "not open";
    return false;
}

}  // namespace zub
