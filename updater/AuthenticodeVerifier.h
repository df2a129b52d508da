// AuthenticodeVerifier: on Windows, the system's trust verification of a downloaded file's
// embedded code signature. Plain C++ and Win32, free of Qt, so that it can be compile-checked
// with a cross compiler.
#pragma once

#include <string>

#ifdef _WIN32

// True when the file at path carries an Authenticode signature that chains to a publisher the
// system trusts, with revocation checked along the whole chain. When expectedPublisher is not
// empty, the signing certificate's display name must also equal it exactly. On false, reason
// says why.
bool verifyAuthenticode(const std::wstring &path, const std::wstring &expectedPublisher,
                        std::string &reason);

// The product version text of the file's version resource (the ProductVersion string of its
// first translation), which the Authenticode signature covers; empty when there is none.
std::wstring productVersion(const std::wstring &path);

#endif
