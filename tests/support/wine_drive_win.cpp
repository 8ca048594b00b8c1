#include "support/wine_drive.h"

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <vector>

namespace tolvane::testing {

namespace {

// Wine's mount manager request, declared here from its documented layout (Wine 8): the Unix
// mount point follows the structure; an offset of 0 removes the drive.
struct MountmgrUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

const DWORD kDefineUnixDrive = CTL_CODE(0x6d /* the mount manager's device type, 'm' */, 32,
                                        METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool send(char letter, const std::string* unix_folder, int type) {
    HANDLE manager =
        ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::size_t length =
        sizeof(MountmgrUnixDrive) + (unix_folder ? unix_folder->size() + 1 : 0);
    std::vector<char> request(length, '\0');
    auto* drive = reinterpret_cast<MountmgrUnixDrive*>(request.data());
    drive->size = static_cast<ULONG>(length);
    drive->type = static_cast<ULONG>(type);
    drive->letter = static_cast<WCHAR>(letter - 'A' + 'a');
    if (unix_folder) {
        drive->mount_point_offset = sizeof(MountmgrUnixDrive);
        std::memcpy(request.data() + sizeof(MountmgrUnixDrive), unix_folder->c_str(),
                    unix_folder->size() + 1);
    }
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(manager, kDefineUnixDrive, request.data(),
                                      static_cast<DWORD>(length), nullptr, 0, &returned, nullptr);
    ::CloseHandle(manager);
    return ok != 0;
}

} // namespace

bool define_wine_drive(char letter, const std::string& unix_folder, int type) {
    return send(letter, &unix_folder, type);
}

bool remove_wine_drive(char letter) {
    return send(letter, nullptr, 0);
}

} // namespace tolvane::testing
