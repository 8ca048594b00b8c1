/*
 * Writes a file through a temporary that commit moves into place, using Win32 handles. As long as
 * `handle_` is not -1 the temporary is open and belongs to this object, whose destructor closes
 * and removes it. A failed write or a commit gives it up, and later calls then fail as on an
 * invalid handle. Windows codes pass through errno_for because os::fail takes an errno value.
 */
#include "platform/file_stream.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/files.h"
#include "platform/files_os.h"

#include <windows.h>

#include <algorithm>

namespace tolvane::platform {

ReplacingFileWriter::ReplacingFileWriter(const std::filesystem::path& path) : path_(path) {
    before_file_change();
    for (;;) {
        temporary_ = os::temporary_beside(path);
        // CREATE_NEW fails on a name already in use, and the loop then tries the next one. The
        // share mode 0 keeps others from opening the temporary while it is written.
        const HANDLE h = ::CreateFileW(temporary_.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        if (const DWORD code = ::GetLastError(); code != ERROR_FILE_EXISTS) {
            // The temporary is ours; the user knows the file.
            os::fail("cannot write", path_, os::errno_for(code));
        }
    }
}

ReplacingFileWriter::~ReplacingFileWriter() {
    close_and_remove();
}

void ReplacingFileWriter::close_and_remove() noexcept {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
        ::DeleteFileW(temporary_.wstring().c_str());
    }
}

void ReplacingFileWriter::write(std::string_view bytes) {
    if (handle_ == -1) {
        os::fail("cannot write", path_, os::errno_for(ERROR_INVALID_HANDLE));
    }
    for (std::size_t done = 0; done < bytes.size();) {
        // WriteFile takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, chunk, &wrote,
                         nullptr) ||
            wrote == 0) {
            // Read before the clean-up, whose own calls can replace the last error.
            const DWORD code = ::GetLastError();
            close_and_remove();
            os::fail("cannot write", path_, os::errno_for(code));
        }
        done += wrote;
    }
}

void ReplacingFileWriter::commit() {
    if (handle_ == -1) {
        os::fail("cannot write", path_, os::errno_for(ERROR_INVALID_HANDLE));
    }
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    // The handle must be closed before the move, because a file open without sharing cannot be
    // renamed.
    if (!::CloseHandle(h)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary_.wstring().c_str());
        os::fail("cannot write", path_, os::errno_for(code));
    }
    try {
        replace_file(temporary_, path_);
    } catch (...) {
        ::DeleteFileW(temporary_.wstring().c_str());
        throw;
    }
}

} // namespace tolvane::platform
