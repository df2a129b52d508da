// authenticodeprobe: the Windows installer check as a command, for running it under Wine.
//   authenticodeprobe verify FILE [PUBLISHER]  prints "trusted" or "refused", the reason and
//                                               the product version; exit 0 when trusted
//   authenticodeprobe trust CERT.der           adds a root certificate to the Root store
#include "updater/AuthenticodeVerifier.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"verify" && (argc == 3 || argc == 4)) {
        std::string reason;
        const bool trusted = verifyAuthenticode(argv[2], argc == 4 ? argv[3] : L"", reason);
        std::printf("%s %s version=%ls\n", trusted ? "trusted" : "refused", reason.c_str(),
                    productVersion(argv[2]).c_str());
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
    std::fprintf(stderr, "usage: authenticodeprobe verify FILE [PUBLISHER] | trust CERT.der\n");
    return 2;
}
