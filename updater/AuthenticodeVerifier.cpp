// AuthenticodeVerifier: WinVerifyTrust with the generic Authenticode policy and no UI; the
// verification state is always closed again, also on failure.
#include "updater/AuthenticodeVerifier.h"

#ifdef _WIN32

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

// Display name of the leaf certificate of the first signer, empty when there is none.
std::wstring signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    CRYPT_PROVIDER_SGNR *signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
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
    } else if (!expectedPublisher.empty() &&
               signerName(trustData.hWVTStateData) != expectedPublisher) {
        reason = "the file is signed by another publisher";
        trusted = false;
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

#endif
