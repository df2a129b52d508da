// authenticodeprobe: the Windows installer check as a command, for running it under Wine.
//   authenticodeprobe verify FILE   runs verifyWindowsInstaller with the publisher name of the
//                                   settings header it was built with; prints "trusted" and
//                                   the product version, or "refused:" and the reason; exit 0
//                                   when trusted
//   authenticodeprobe trust CERT.der adds a root certificate to the Root store
#include "updater/AuthenticodeVerifier.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"verify" && argc == 3) {
        std::string reason;
        std::wstring version;
        const bool trusted = verifyWindowsInstaller(argv[2], reason, version);
        if (trusted)
            std::printf("trusted %s\n", utf8(version).c_str());
        else
            std::printf("refused: %s\n", reason.c_str());
        return trusted ? 0 : 1;
    }
    if (command == L"trust" && argc == 3) {
        FILE *file = _wfopen(argv[2], L"rb");
        if (!file)
            return 2;
        std::vector<unsigned char> der(1 << 16);
        const size_t size = std::fread(der.data(), 1, der.size(), file);
        std::fclose(file);
        return CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), DWORD(size)) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: authenticodeprobe verify FILE | trust CERT.der\n");
    return 2;
}
