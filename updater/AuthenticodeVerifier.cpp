// AuthenticodeVerifier: WinVerifyTrust with the generic Authenticode policy and no UI, then
// the signer's own chain, name and the version resource; the verification state is always
// closed again, also on failure.
#include "updater/AuthenticodeVerifier.h"

#ifdef _WIN32

#include "quorvane/BuildSettings.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <winver.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

std::string trustFailure(LONG status)
{
    switch (status) {
    case TRUST_E_NOSIGNATURE:
        return "the file carries no signature";
    case TRUST_E_BAD_DIGEST:
        return "the file does not match its signature";
    case TRUST_E_EXPLICIT_DISTRUST:
        return "the signer is explicitly distrusted";
    case TRUST_E_SUBJECT_NOT_TRUSTED:
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        return "the signer is not trusted";
    case CERT_E_REVOKED:
        return "the signing certificate has been revoked";
    case CERT_E_EXPIRED:
        return "the signing certificate has expired";
    case CRYPT_E_SECURITY_SETTINGS:
        return "the local security policy forbids the file";
    default: {
        char text[64];
        std::snprintf(text, sizeof(text), "trust verification failed (0x%08lx)",
                      static_cast<unsigned long>(status));
        return text;
    }
    }
}

CRYPT_PROVIDER_SGNR *firstSigner(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    return provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
}

// What the chain the verification built for the signer says about its trust. WinVerifyTrust
// already refuses these on Windows; Wine's does not look at the root, so the check is made
// here as well, on the chain the verification itself built. Time validity and unknown
// revocation status are left to WinVerifyTrust, which judges them at the signing time.
bool chainTrusted(const CRYPT_PROVIDER_SGNR *signer, std::string &reason)
{
    if (!signer || !signer->pChainContext) {
        reason = "the signer's certificate chain is not available";
        return false;
    }
    const DWORD errors = signer->pChainContext->TrustStatus.dwErrorStatus;
    if (errors & CERT_TRUST_IS_EXPLICIT_DISTRUST) {
        reason = "the signer is explicitly distrusted";
        return false;
    }
    if (errors & CERT_TRUST_IS_REVOKED) {
        reason = "the signing certificate has been revoked";
        return false;
    }
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                  CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) {
        reason = "the signer is not trusted";
        return false;
    }
    return true;
}

// Display name of the leaf certificate of the signer, empty when there is none.
std::wstring signerName(const CRYPT_PROVIDER_SGNR *signer)
{
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
        !signer->pasCertChain[0].pCert)
        return std::wstring();
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::vector<wchar_t> name(length);
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    return std::wstring(name.data());
}

// QUORVANE_PUBLISHER_NAME is UTF-8 text.
std::wstring buildPublisherName()
{
    static const char name[] = u8"" QUORVANE_PUBLISHER_NAME;
    const int size = int(sizeof(name)) - 1;
    if (size == 0)
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, size, nullptr, 0);
    if (length <= 0)
        return std::wstring(L"\uFFFD");
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, size, &wide[0], length);
    return wide;
}

} // namespace

bool verifyAuthenticode(const std::wstring &path, const std::wstring &expectedPublisher,
                        std::string &reason)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA trustData = {};
    trustData.cbStruct = sizeof(trustData);
    trustData.dwUIChoice = WTD_UI_NONE;
    trustData.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trustData.dwUnionChoice = WTD_CHOICE_FILE;
    trustData.pFile = &fileInfo;
    trustData.dwStateAction = WTD_STATEACTION_VERIFY;
    trustData.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &policy, &trustData);

    bool trusted = status == ERROR_SUCCESS;
    if (!trusted) {
        reason = trustFailure(status);
    } else {
        const CRYPT_PROVIDER_SGNR *signer = firstSigner(trustData.hWVTStateData);
        if (!chainTrusted(signer, reason)) {
            trusted = false;
        } else if (!expectedPublisher.empty() && signerName(signer) != expectedPublisher) {
            reason = "the file is signed by another publisher";
            trusted = false;
        }
    }

    trustData.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &policy, &trustData);
    return trusted;
}

std::wstring productVersion(const std::wstring &path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return std::wstring();
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return std::wstring();

    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationsSize = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translations), &translationsSize) ||
        translationsSize < sizeof(Translation))
        return std::wstring();

    wchar_t key[64];
    std::swprintf(key, sizeof(key) / sizeof(key[0]), L"\\StringFileInfo\\%04x%04x\\ProductVersion",
                  translations[0].language, translations[0].codePage);
    wchar_t *text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key, reinterpret_cast<void **>(&text), &length) || !text ||
        length == 0)
        return std::wstring();
    std::wstring version(text, length);
    while (!version.empty() && version.back() == L'\0')
        version.pop_back();
    return version;
}

bool verifyWindowsInstaller(const std::wstring &path, std::string &reason, std::wstring &version)
{
    version.clear();
    if (!verifyAuthenticode(path, buildPublisherName(), reason))
        return false;
    // The version is what ties the file to the release the manifest announces; a signed file
    // that names none cannot be matched to one.
    const std::wstring named = productVersion(path);
    if (named.empty()) {
        reason = "the file carries no product version";
        return false;
    }
    version = named;
    return true;
}

#endif
