// InstallerSignature: the signature block that installers carry off Windows, written by the
// release signing tool and checked before a downloaded installer may be started. Plain C++
// with OpenSSL's libcrypto, so the signing tool needs no Qt.
//
// A signed file is the unchanged payload followed by an 80-byte block:
//
//   offset from end  size  content
//   -80              64    Ed25519 signature (RFC 8032) of the signed message below
//   -16               8    payload length in bytes, unsigned, big-endian
//    -8               8    magic "QVSIGv1\n"
//
// The signed message is 104 bytes: the 32-byte context "Quorvane installer signature v1"
// followed by a zero byte, the payload length as the same 8 big-endian bytes, and the 64-byte
// SHA-512 digest of the payload. Hashing first lets the payload be read in pieces; the context
// keeps the key from vouching for anything but installers.
//
// A payload must tolerate trailing bytes: executables ignore them, scripts must end with an
// explicit exit before the block.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace InstallerSignature {

constexpr std::size_t blockSize = 80;

// True when the file ends in a signature block that the Ed25519 public key (PEM,
// SubjectPublicKeyInfo) confirms for the rest of the file. On false, reason says why.
bool verifyFile(const std::string &publicKeyPem, const std::filesystem::path &path,
                std::string &reason);

// Signs input with the Ed25519 private key (unencrypted PEM) and writes input plus its
// signature block to output; output may be input itself, which then gets the block appended.
// A file that already ends in a signature block is refused.
bool signFile(const std::string &privateKeyPem, const std::filesystem::path &input,
              const std::filesystem::path &output, std::string &error);

} // namespace InstallerSignature
