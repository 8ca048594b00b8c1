#include "platform/drives.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

namespace tolvane::platform {

namespace {

class WindowsDrives final : public DriveSource {
public:
    std::vector<std::string> logical_drives() override {
        const DWORD mask = ::GetLogicalDrives();
        std::vector<std::string> out;
        for (int bit = 0; bit < 26; ++bit) {
            if (mask & (1u << bit)) {
                out.push_back(std::string(1, static_cast<char>('A' + bit)));
            }
        }
        return out;
    }
    int drive_type(const std::string& letter) override {
        return static_cast<int>(::GetDriveTypeW(win::widen(root_path(letter)).c_str()));
    }
    std::string root_path(const std::string& letter) override { return letter + ":\\"; }
};

} // namespace

DriveSource& system_drives() {
    static WindowsDrives* drives = new WindowsDrives();
    return *drives;
}

} // namespace tolvane::platform
