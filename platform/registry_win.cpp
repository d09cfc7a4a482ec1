// The Windows registry behind plat::RegKey.
#ifdef _WIN32

#include "platform/registry.h"

#include <windows.h>

namespace plat {
namespace {

HKEY rootKey(RegRoot r) { return r == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Owns the open HKEY and closes it on destruction, so a handle must be given to one WinKey only.
class WinKey final : public RegKey {
public:
    explicit WinKey(HKEY k) : key_(k) {}
    ~WinKey() override { RegCloseKey(key_); }

    bool query(wstring16_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) override {
        // Copied because a view need not end in a null character, which the registry functions
        // require.
        const wstring16 n(name);
        DWORD t = 0, size = 0;
        // The first call, without a buffer, only asks for the size; the second fetches the data.
        // If the value grows in between, the second call fails and the answer is false; if it
        // shrinks, the resize below cuts the excess.
        if (RegQueryValueExW(key_, n.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return false;
        data.assign(size, 0);
        if (RegQueryValueExW(key_, n.c_str(), nullptr, &t, data.data(), &size) != ERROR_SUCCESS) return false;
        data.resize(size);
        type = t;
        return true;
    }
    bool set(wstring16_view name, std::uint32_t type, const void* data, std::size_t size) override {
        const wstring16 n(name);
        return RegSetValueExW(key_, n.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)) ==
               ERROR_SUCCESS;
    }
    bool remove(wstring16_view name) override {
        const wstring16 n(name);
        return RegDeleteValueW(key_, n.c_str()) == ERROR_SUCCESS;
    }
    std::vector<wstring16> valueNames() override {
        std::vector<wstring16> out;
        for (DWORD i = 0;; ++i) {
            wchar_t buf[16384];
            // Reset on every pass, because the call replaces it with the length of the name found.
            // A value name has at most 16383 characters, so 16384 leaves room for the terminator.
            DWORD len = 16384;
            if (RegEnumValueW(key_, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            out.emplace_back(buf, len);
        }
        return out;
    }

private:
    HKEY key_;
};

} // namespace

std::unique_ptr<RegKey> RegKey::open(RegRoot root, wstring16_view path, bool create) {
    const wstring16 p(path);
    HKEY k = nullptr;
    LONG rc;
    // Creates the key or opens an existing one, with write access. The other branch asks for
    // KEY_READ alone, so set() and remove() on such a key return false.
    if (create)
        rc = RegCreateKeyExW(rootKey(root), p.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
    else
        rc = RegOpenKeyExW(rootKey(root), p.c_str(), 0, KEY_READ, &k);
    if (rc != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WinKey>(k);
}

bool regDeleteTree(RegRoot root, wstring16_view path) {
    const wstring16 p(path);
    if (RegDeleteTreeW(rootKey(root), p.c_str()) != ERROR_SUCCESS) return false;
    // The result is ignored: the tree deletion above has already decided the answer.
    RegDeleteKeyW(rootKey(root), p.c_str());
    return true;
}

} // namespace plat

#endif
