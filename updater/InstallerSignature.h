// InstallerSignature: the signature block that installers carry off Windows, written by the
// release signing tool and checked before a downloaded installer may be started. Plain C++
// with OpenSSL's libcrypto, so the signing tool needs no Qt.
//
// A signed file is the unchanged payload followed by a block of 88 + N bytes, where N is the
// length of the release's version text:
//
//   offset from end  size  content
//   -(88 + N)         N    version text, UTF-8, 1 to 255 bytes, no control characters
//   -88              64    Ed25519 signature (RFC 8032) of the signed message below
//   -24               8    payload length in bytes, unsigned, big-endian
//   -16               8    N, unsigned, big-endian
//    -8               8    magic "QVSIGv2\n"
//
// The signed message is 112 + N bytes: the 32-byte context "Quorvane installer signature v2"
// followed by a zero byte, the payload length as the same 8 big-endian bytes, the 64-byte
// SHA-512 digest of the payload, N as 8 big-endian bytes and the version text. Hashing first
// lets the payload be read in pieces; the context keeps the key from vouching for anything but
// installers; the version binds the installer to the release it was signed as, so that an
// older signed installer cannot be passed off as a newer release. Blocks of the first format
// (magic "QVSIGv1\n", no version) are refused.
//
// A payload must tolerate trailing bytes: executables ignore them, scripts must end with an
// explicit exit before the block.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace InstallerSignature {

// The block without the version text.
constexpr std::size_t fixedBlockSize = 88;
constexpr std::size_t maxVersionSize = 255;

// True when version may be signed: 1 to 255 bytes, none of them a control character.
bool isSignableVersion(const std::string &version);

// True when the file ends in a signature block that the Ed25519 public key (PEM,
// SubjectPublicKeyInfo) confirms for the rest of the file; version is then the signed version
// text. On false, reason says why. The payload is read in pieces of 64 KiB.
bool verifyFile(const std::string &publicKeyPem, const std::filesystem::path &path,
                std::string &version, std::string &reason);

// Signs input as release version with the Ed25519 private key (unencrypted PEM) and writes
// input plus its signature block to output; output may be input itself, which then gets the
// block appended. A file that already ends in a signature block of either format is refused.
bool signFile(const std::string &privateKeyPem, const std::filesystem::path &input,
              const std::filesystem::path &output, const std::string &version, std::string &error);

} // namespace InstallerSignature
