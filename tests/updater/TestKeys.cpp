// TestKeys: EVP key generation and PEM output through memory BIOs.
#include "TestKeys.h"

#include "updater/InstallerSignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray text(data, int(length));
    BIO_free(bio);
    return text;
}

// Both halves of key as PEM; takes over key.
TestKeyPair pemPair(EVP_PKEY *key)
{
    BIO *privateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(privateBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO *publicBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(publicBio, key);
    EVP_PKEY_free(key);
    return TestKeyPair{bioText(privateBio), bioText(publicBio)};
}

} // namespace

TestKeyPair makeEd25519Keys()
{
    return pemPair(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

TestKeyPair makeEcKeys()
{
    return pemPair(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool signWith(const QByteArray &privatePem, const QString &path, const QString &version)
{
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    std::string error;
    return InstallerSignature::signFile(privatePem.toStdString(), file, file, version.toStdString(),
                                        error);
}
