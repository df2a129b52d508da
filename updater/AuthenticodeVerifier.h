// AuthenticodeVerifier: on Windows, the whole installer check behind verifyInstaller: the
// system's trust verification of the file's embedded code signature, the signer's name when
// the build pins one, and the release version from the file's version resource, which the
// signature covers. Plain C++ and Win32, free of Qt, so that it can be cross-compiled and run
// under Wine by the tests.
// Invariants: a file passes only when WinVerifyTrust accepts it, the signer's certificate
// chain ends in a root the system trusts, the signer carries the pinned name (when one is
// set), and the version resource names a product version; the verification state is always
// closed again.
#pragma once

#include <string>

#ifdef _WIN32

// The installer check with the build's publisher name (QUORVANE_PUBLISHER_NAME; empty accepts
// any signer the system trusts). On true, version is the product version; on false, reason
// says why, in English.
bool verifyWindowsInstaller(const std::wstring &path, std::string &reason, std::wstring &version);

// The signature part alone: true when the file carries an Authenticode signature that chains
// to a root the system trusts, with revocation checked along the whole chain but the root.
// When expectedPublisher is not empty, the signing certificate's display name must also equal
// it exactly. On false, reason says why.
bool verifyAuthenticode(const std::wstring &path, const std::wstring &expectedPublisher,
                        std::string &reason);

// The product version text of the file's version resource (the ProductVersion string of its
// first translation); empty when there is none.
std::wstring productVersion(const std::wstring &path);

#endif
