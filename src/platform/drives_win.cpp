/*
 * Answers questions about drives by asking Windows anew on each call. It keeps no state, so it
 * needs no lock. The type and the identity are both looked up by the drive's root path.
 */
#include "platform/drives.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <cstdio>

namespace tolvane::platform {

namespace {

class WindowsDrives final : public DriveSource {
public:
    std::vector<std::string> logical_drives() override {
        const DWORD mask = ::GetLogicalDrives();
        std::vector<std::string> out;
        for (int bit = 0; bit < 26; ++bit) {
            // Bit 0 is "A": a mask of 0xC has bits 2 and 3 set and gives "C" and "D". A failed
            // call returns 0 and so gives an empty list.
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
    std::string identity(const std::string& letter) override {
        wchar_t label[MAX_PATH + 1] = {};
        DWORD serial = 0;
        // Fails for a drive with no medium in it, for instance, which then has no identity.
        if (!::GetVolumeInformationW(win::widen(root_path(letter)).c_str(), label, MAX_PATH + 1,
                                     &serial, nullptr, nullptr, nullptr, 0)) {
            return "";
        }
        char hex[16];
        // A serial of 0x1234ABCD becomes "1234-ABCD"; zeros pad each half to four digits.
        std::snprintf(hex, sizeof hex, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                      static_cast<unsigned>(serial & 0xFFFF));
        const std::string name = win::narrow(label);
        return std::string("serial ") + hex + (name.empty() ? "" : " \"" + name + "\"");
    }
};

} // namespace

DriveSource& system_drives() {
    static WindowsDrives* drives = new WindowsDrives();
    return *drives;
}

} // namespace tolvane::platform
