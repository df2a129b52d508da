// InstallerSignature: block layout, streamed SHA-512 of the payload, Ed25519 through EVP.
#include "updater/InstallerSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace InstallerSignature {
namespace {

constexpr std::size_t signatureSize = 64;
constexpr std::size_t digestSize = 64;
constexpr char magic[] = "QVSIGv2\n";
constexpr char firstMagic[] = "QVSIGv1\n";
constexpr char context[] = "Quorvane installer signature v2";
static_assert(sizeof(magic) == 9 && sizeof(firstMagic) == 9 && sizeof(context) == 32,
              "the block layout fixes these sizes");
static_assert(fixedBlockSize == signatureSize + 8 + 8 + 8, "signature, two lengths, magic");

// Context, payload length, digest and version length; the version text follows.
constexpr std::size_t messageHeadSize = sizeof(context) + 8 + digestSize + 8;

struct PkeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

// Refuses to ask for a passphrase: signing runs unattended and keys are unencrypted.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

// The Ed25519 key in pem, or null with error saying what is wrong with it.
Pkey readEd25519Key(const std::string &pem, bool isPrivate, std::string &error)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key;
    if (bio)
        key.reset(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    const std::string role = isPrivate ? "the private key" : "the publisher key";
    if (!key) {
        error = role + (isPrivate ? " cannot be read (an unencrypted PEM key is needed)"
                                  : " cannot be read");
        return nullptr;
    }
    if (!EVP_PKEY_is_a(key.get(), "ED25519")) {
        error = role + " is not an Ed25519 key";
        return nullptr;
    }
    return key;
}

void putLength(unsigned char *out, std::uint64_t length)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(length & 0xff);
        length >>= 8;
    }
}

std::uint64_t getLength(const unsigned char *in)
{
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i)
        length = (length << 8) | in[i];
    return length;
}

// The signed message for the first length bytes of stream, signed as version.
bool buildMessage(std::istream &stream, std::uint64_t length, const std::string &version,
                  std::vector<unsigned char> &message, std::string &error)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) {
        error = "SHA-512 is not available";
        return false;
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = length;
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!stream.read(buffer.data(), static_cast<std::streamsize>(chunk))) {
            error = "cannot read the file";
            return false;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), chunk);
        left -= chunk;
    }
    message.assign(messageHeadSize, 0);
    std::memcpy(message.data(), context, sizeof(context));
    putLength(message.data() + sizeof(context), length);
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), message.data() + sizeof(context) + 8, &digestLength) != 1 ||
        digestLength != digestSize) {
        error = "SHA-512 failed";
        return false;
    }
    putLength(message.data() + sizeof(context) + 8 + digestSize, version.size());
    message.insert(message.end(), version.begin(), version.end());
    return true;
}

// Which block format, if any, the file ends in.
enum class Trailer
{
    none,
    first,
    current
};

Trailer trailerOf(std::istream &stream, std::uint64_t size)
{
    Trailer found = Trailer::none;
    char tail[8];
    if (size >= 8) {
        stream.seekg(static_cast<std::streamoff>(size - 8));
        if (stream.read(tail, 8))
            found = std::memcmp(tail, magic, 8) == 0        ? Trailer::current
                    : std::memcmp(tail, firstMagic, 8) == 0 ? Trailer::first
                                                            : Trailer::none;
    }
    stream.clear();
    stream.seekg(0);
    return found;
}

} // namespace

bool isSignableVersion(const std::string &version)
{
    return !version.empty() && version.size() <= maxVersionSize &&
           std::none_of(version.begin(), version.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

bool verifyFile(const std::string &publicKeyPem, const std::filesystem::path &path,
                std::string &version, std::string &reason)
{
    version.clear();
    std::ifstream stream(path, std::ios::binary);
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!stream || sizeError) {
        reason = "cannot open the file";
        return false;
    }
    const Trailer trailer = trailerOf(stream, size);
    if (trailer == Trailer::first) {
        reason = "the signature block has the old format, which names no version";
        return false;
    }
    if (trailer == Trailer::none || size < fixedBlockSize) {
        reason = "the file carries no signature block";
        return false;
    }

    std::array<unsigned char, fixedBlockSize> block;
    stream.seekg(static_cast<std::streamoff>(size - fixedBlockSize));
    if (!stream.read(reinterpret_cast<char *>(block.data()), fixedBlockSize)) {
        reason = "cannot read the file";
        return false;
    }
    const std::uint64_t payloadLength = getLength(block.data() + signatureSize);
    const std::uint64_t versionLength = getLength(block.data() + signatureSize + 8);
    if (versionLength == 0 || versionLength > maxVersionSize ||
        size < fixedBlockSize + versionLength ||
        payloadLength != size - fixedBlockSize - versionLength) {
        reason = "the signature block does not fit the file length";
        return false;
    }
    std::string signedVersion(static_cast<std::size_t>(versionLength), '\0');
    stream.seekg(static_cast<std::streamoff>(payloadLength));
    if (!stream.read(signedVersion.data(), static_cast<std::streamsize>(versionLength))) {
        reason = "cannot read the file";
        return false;
    }
    if (!isSignableVersion(signedVersion)) {
        reason = "the signature block names no valid version";
        return false;
    }

    Pkey key = readEd25519Key(publicKeyPem, false, reason);
    if (!key)
        return false;

    stream.seekg(0);
    std::vector<unsigned char> message;
    if (!buildMessage(stream, payloadLength, signedVersion, message, reason))
        return false;

    MdCtx ctx(EVP_MD_CTX_new());
    const bool valid =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), block.data(), signatureSize, message.data(), message.size()) ==
            1;
    if (!valid) {
        reason = "the signature does not match the publisher key";
        return false;
    }
    version = signedVersion;
    return true;
}

bool signFile(const std::string &privateKeyPem, const std::filesystem::path &input,
              const std::filesystem::path &output, const std::string &version, std::string &error)
{
    if (!isSignableVersion(version)) {
        error = "the version must be 1 to 255 bytes without control characters";
        return false;
    }
    Pkey key = readEd25519Key(privateKeyPem, true, error);
    if (!key)
        return false;

    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(input, sizeError);
    std::ifstream stream(input, std::ios::binary);
    if (!stream || sizeError) {
        error = "cannot open the file";
        return false;
    }
    if (trailerOf(stream, size) != Trailer::none) {
        error = "the file already carries a signature block";
        return false;
    }

    std::vector<unsigned char> message;
    if (!buildMessage(stream, size, version, message, error))
        return false;
    std::vector<unsigned char> block(version.begin(), version.end());
    block.resize(version.size() + fixedBlockSize);
    unsigned char *fixed = block.data() + version.size();
    std::size_t signatureLength = signatureSize;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), fixed, &signatureLength, message.data(), message.size()) != 1 ||
        signatureLength != signatureSize) {
        error = "signing failed";
        return false;
    }
    putLength(fixed + signatureSize, size);
    putLength(fixed + signatureSize + 8, version.size());
    std::memcpy(fixed + signatureSize + 16, magic, 8);
    stream.close();

    std::error_code sameError;
    const bool inPlace = std::filesystem::equivalent(input, output, sameError);
    if (!inPlace &&
        !std::filesystem::copy_file(input, output,
                                    std::filesystem::copy_options::overwrite_existing, sameError)) {
        error = "cannot write " + output.string();
        return false;
    }
    std::ofstream out(output, std::ios::binary | std::ios::app);
    if (!out.write(reinterpret_cast<const char *>(block.data()),
                   static_cast<std::streamsize>(block.size())) ||
        !out.flush()) {
        error = "cannot write " + output.string();
        return false;
    }
    return true;
}

} // namespace InstallerSignature
