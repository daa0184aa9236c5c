/*
 * Creates unnamed temporary files for large answers and reads them back. One process-wide atomic
 * total of bytes is raised by Append and lowered by the destructor by each file's size_. Reads use
 * pread, so they never move the shared write position.
 */
#include "server/ResponseFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

std::atomic<std::uint64_t> TResponseFile::alive_ = 0;

std::shared_ptr<TResponseFile> TResponseFile::Create(std::string* why) {
    const char* temporary = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
    // A file without a name from the start, so that nothing is left behind whatever happens to
    // the process; where the file system cannot make one, a named file removed at once.
    int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        std::string name = (folder / "stendograph-answer-XXXXXX").string();
        // mkostemp replaces the XXXXXX in name in place, so the unlink below removes the file that
        // was actually made.
        descriptor = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0) {
            *why = "no file can be made in " + folder.string() + ": " + std::strerror(errno);
            return nullptr;
        }
        unlink(name.c_str());
    }
    return std::shared_ptr<TResponseFile>(new TResponseFile(descriptor));
}

TResponseFile::~TResponseFile() {
    alive_ -= size_;
    close(descriptor_);
}

bool TResponseFile::Append(const void* bytes, std::size_t size) {
    // The bytes are reserved in the total before writing, so two threads appending at once cannot
    // both pass MaxBytes. With 10 bytes of room left, appending 20 returns false and gives the 20
    // back.
    if (alive_.fetch_add(size) + size > MaxBytes) {
        alive_ -= size;
        return false;
    }
    const auto* from = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t written = write(descriptor_, from, left);
        if (written < 0 && errno == EINTR)
            continue;
        // EINTR is retried; any other failure, or a write of zero, gives the whole reservation
        // back.
        if (written <= 0) {
            alive_ -= size;
            return false;
        }
        from += written;
        left -= static_cast<std::size_t>(written);
    }
    size_ += size;
    return true;
}

bool TResponseFile::ReadAt(std::uint64_t offset, void* into, std::size_t size) const {
    auto* to = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = pread(descriptor_, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero means the file ended before size bytes, which also returns false.
        if (got <= 0)
            return false;
        to += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
