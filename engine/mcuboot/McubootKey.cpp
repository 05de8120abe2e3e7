#include "McubootImage.h"

#include <QFile>

#ifdef MERGEFILE_HAVE_OPENSSL
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#endif

#include <cstring>

namespace Mcuboot {

struct Key::Private
{
    QString file;
    Kind kind = Kind::None;
    bool isPrivate = false;
#ifdef MERGEFILE_HAVE_OPENSSL
    EVP_PKEY *key = nullptr;
    ~Private() { EVP_PKEY_free(key); }
#endif
};

Key::Key()
    : d(new Private)
{
}

Key::~Key() = default;
Key::Key(Key &&) noexcept = default;
Key &Key::operator=(Key &&) noexcept = default;

Key::Kind Key::kind() const
{
    return d ? d->kind : Kind::None;
}

bool Key::isPrivate() const
{
    return d && d->isPrivate;
}

QString Key::file() const
{
    return d ? d->file : QString();
}

HashKind Key::hashKind() const
{
    return kind() == Kind::EcdsaP384 ? HashKind::Sha384 : HashKind::Sha256;
}

quint16 Key::signatureTlv() const
{
    switch (kind()) {
    case Kind::EcdsaP256:
    case Kind::EcdsaP384:
        return TlvEcdsaSignature;
    case Kind::Ed25519:
        return TlvEd25519;
    case Kind::Rsa2048:
        return TlvRsa2048Pss;
    case Kind::Rsa3072:
        return TlvRsa3072Pss;
    case Kind::None:
        break;
    }
    return 0;
}

QString Key::kindName(Kind kind)
{
    switch (kind) {
    case Kind::EcdsaP256:
        return QStringLiteral("ECDSA P-256");
    case Kind::EcdsaP384:
        return QStringLiteral("ECDSA P-384");
    case Kind::Ed25519:
        return QStringLiteral("Ed25519");
    case Kind::Rsa2048:
        return QStringLiteral("RSA-2048");
    case Kind::Rsa3072:
        return QStringLiteral("RSA-3072");
    case Kind::None:
        break;
    }
    return QStringLiteral("none");
}

namespace {

// The file's bytes, to be cleared by the caller; false where it cannot be read.
bool readWhole(const QString &name, QByteArray *bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A key file is a few kilobytes; anything far past it is no key.
    *bytes = file.read(1 << 20);
    return file.error() == QFileDevice::NoError;
}

void clear(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
#ifdef MERGEFILE_HAVE_OPENSSL
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
#else
    volatile char *p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        p[i] = 0;
#endif
    bytes.clear();
}

#ifdef MERGEFILE_HAVE_OPENSSL

bool isEncrypted(const QByteArray &pem)
{
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || pem.contains("Proc-Type: 4,ENCRYPTED");
}

struct Password
{
    const QByteArray *bytes;
};

// OpenSSL asks for the password only for an encrypted key; with none given
// it gets none, rather than OpenSSL's own prompt on the terminal.
int passwordCallback(char *buffer, int size, int, void *user)
{
    const Password *password = static_cast<const Password *>(user);
    if (!password || !password->bytes || password->bytes->isEmpty() || password->bytes->size() > size)
        return -1;
    std::memcpy(buffer, password->bytes->constData(), size_t(password->bytes->size()));
    return password->bytes->size();
}

// What MCUboot takes, told from the key itself; None with what it is otherwise.
Key::Kind kindOf(EVP_PKEY *key, QString *what)
{
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_ED25519)
        return Key::Kind::Ed25519;
    if (id == EVP_PKEY_RSA) {
        const int bits = EVP_PKEY_get_bits(key);
        *what = QStringLiteral("RSA-%1").arg(bits);
        return bits == 2048 ? Key::Kind::Rsa2048 : bits == 3072 ? Key::Kind::Rsa3072 : Key::Kind::None;
    }
    if (id == EVP_PKEY_EC) {
        char group[80] = {0};
        size_t length = 0;
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
            *what = QStringLiteral("an elliptic curve without a name");
            return Key::Kind::None;
        }
        const QByteArray name(group);
        *what = QStringLiteral("ECDSA on %1").arg(QString::fromLatin1(name));
        if (name == "prime256v1" || name == "P-256" || name == "secp256r1")
            return Key::Kind::EcdsaP256;
        if (name == "secp384r1" || name == "P-384")
            return Key::Kind::EcdsaP384;
        return Key::Kind::None;
    }
    const char *type = OBJ_nid2sn(id);
    *what = type ? QString::fromLatin1(type) : QStringLiteral("an unknown kind");
    return Key::Kind::None;
}

const EVP_MD *digestOf(HashKind kind)
{
    return kind == HashKind::Sha384 ? EVP_sha384() : EVP_sha256();
}

// The context for one sign or verify of a digest with the padding and
// digest MCUboot takes for this kind.
bool prepare(EVP_PKEY_CTX *context, Key::Kind kind)
{
    if (kind == Key::Kind::Rsa2048 || kind == Key::Kind::Rsa3072) {
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) > 0
               && EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) > 0
               && EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) > 0
               && EVP_PKEY_CTX_set_rsa_pss_saltlen(context, 32) > 0;
    }
    return EVP_PKEY_CTX_set_signature_md(context, digestOf(kind == Key::Kind::EcdsaP384 ? HashKind::Sha384 : HashKind::Sha256))
           > 0;
}

#endif

} // namespace

bool Key::available()
{
#ifdef MERGEFILE_HAVE_OPENSSL
    return true;
#else
    return false;
#endif
}

QByteArray Key::sha384(const QByteArray &bytes)
{
#ifdef MERGEFILE_HAVE_OPENSSL
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha384(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
#else
    Q_UNUSED(bytes)
    return QByteArray();
#endif
}

bool Key::loadPrivate(const QString &pemFile, const QByteArray &password, const Messages::Log &log)
{
    if (!available())
        return log.refuse(Refusal::mcubootNoOpenSsl(true));
    QByteArray pem;
    if (!readWhole(pemFile, &pem)) {
        clear(pem);
        return log.refuse(Refusal::mcubootKeyUnreadable(pemFile, QStringLiteral("it cannot be opened")));
    }
    const bool loaded = loadPrivateText(pem, pemFile, password, log);
    clear(pem);
    return loaded;
}

bool Key::loadPublic(const QString &pemFile, const Messages::Log &log)
{
    if (!available())
        return log.refuse(Refusal::mcubootNoOpenSsl(false));
    QByteArray pem;
    if (!readWhole(pemFile, &pem)) {
        clear(pem);
        return log.refuse(Refusal::mcubootKeyUnreadable(pemFile, QStringLiteral("it cannot be opened")));
    }
    const bool loaded = loadPublicText(pem, pemFile, log);
    clear(pem);
    return loaded;
}

bool Key::loadPrivateText(const QByteArray &pem, const QString &name, const QByteArray &password, const Messages::Log &log)
{
#ifdef MERGEFILE_HAVE_OPENSSL
    d.reset(new Private);
    d->file = name;
    if (isEncrypted(pem) && password.isEmpty())
        return log.refuse(Refusal::mcubootKeyEncrypted(name));
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    Password given{&password};
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, &given) : nullptr;
    BIO_free(bio);
    if (!key) {
        return log.refuse(Refusal::mcubootKeyUnreadable(
            name, isEncrypted(pem) ? QStringLiteral("the password does not open it")
                                   : QStringLiteral("it is no PEM private key")));
    }
    QString what;
    const Kind kind = kindOf(key, &what);
    if (kind == Kind::None) {
        EVP_PKEY_free(key);
        return log.refuse(Refusal::mcubootKeyKind(name, what));
    }
    d->key = key;
    d->kind = kind;
    d->isPrivate = true;
    return true;
#else
    Q_UNUSED(pem)
    Q_UNUSED(name)
    Q_UNUSED(password)
    return log.refuse(Refusal::mcubootNoOpenSsl(true));
#endif
}

bool Key::loadPublicText(const QByteArray &pem, const QString &name, const Messages::Log &log)
{
#ifdef MERGEFILE_HAVE_OPENSSL
    d.reset(new Private);
    d->file = name;
    EVP_PKEY *key = nullptr;
    if (pem.contains("PRIVATE KEY-----")) {
        if (isEncrypted(pem))
            return log.refuse(Refusal::mcubootKeyEncrypted(name));
        const QByteArray none;
        Password given{&none};
        BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
        key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, &given) : nullptr;
        BIO_free(bio);
    } else {
        BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
        key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    }
    if (!key)
        return log.refuse(Refusal::mcubootKeyUnreadable(name, QStringLiteral("it is no PEM key")));
    QString what;
    const Kind kind = kindOf(key, &what);
    if (kind == Kind::None) {
        EVP_PKEY_free(key);
        return log.refuse(Refusal::mcubootKeyKind(name, what));
    }
    d->key = key;
    d->kind = kind;
    return true;
#else
    Q_UNUSED(pem)
    Q_UNUSED(name)
    return log.refuse(Refusal::mcubootNoOpenSsl(false));
#endif
}

QByteArray Key::publicBytes() const
{
#ifdef MERGEFILE_HAVE_OPENSSL
    if (!d || !d->key)
        return QByteArray();
    unsigned char *der = nullptr;
    // RSA as PKCS#1 RSAPublicKey, the others as SubjectPublicKeyInfo.
    const bool rsa = d->kind == Kind::Rsa2048 || d->kind == Kind::Rsa3072;
    const int length = rsa ? i2d_PublicKey(d->key, &der) : i2d_PUBKEY(d->key, &der);
    if (length <= 0)
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return bytes;
#else
    return QByteArray();
#endif
}

QByteArray Key::sign(const QByteArray &digest) const
{
#ifdef MERGEFILE_HAVE_OPENSSL
    if (!d || !d->key || !d->isPrivate)
        return QByteArray();
    const auto *message = reinterpret_cast<const unsigned char *>(digest.constData());
    if (d->kind == Kind::Ed25519) {
        // Ed25519 signs the hash's bytes as its message.
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        QByteArray signature(64, '\0');
        size_t length = size_t(signature.size());
        const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, d->key) == 1
                        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length, message,
                                          size_t(digest.size()))
                               == 1;
        EVP_MD_CTX_free(context);
        return ok ? signature.left(int(length)) : QByteArray();
    }
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(d->key, nullptr);
    size_t length = 0;
    QByteArray signature;
    bool ok = context && EVP_PKEY_sign_init(context) == 1 && prepare(context, d->kind)
              && EVP_PKEY_sign(context, nullptr, &length, message, size_t(digest.size())) == 1;
    if (ok) {
        signature.resize(int(length));
        ok = EVP_PKEY_sign(context, reinterpret_cast<unsigned char *>(signature.data()), &length, message,
                           size_t(digest.size()))
             == 1;
    }
    EVP_PKEY_CTX_free(context);
    return ok ? signature.left(int(length)) : QByteArray();
#else
    Q_UNUSED(digest)
    return QByteArray();
#endif
}

bool Key::verify(const QByteArray &digest, const QByteArray &signature) const
{
#ifdef MERGEFILE_HAVE_OPENSSL
    if (!d || !d->key || signature.isEmpty())
        return false;
    const auto *message = reinterpret_cast<const unsigned char *>(digest.constData());
    const auto *sig = reinterpret_cast<const unsigned char *>(signature.constData());
    if (d->kind == Kind::Ed25519) {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        const bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, d->key) == 1
                        && EVP_DigestVerify(context, sig, size_t(signature.size()), message, size_t(digest.size())) == 1;
        EVP_MD_CTX_free(context);
        return ok;
    }
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(d->key, nullptr);
    const bool ok = context && EVP_PKEY_verify_init(context) == 1 && prepare(context, d->kind)
                    && EVP_PKEY_verify(context, sig, size_t(signature.size()), message, size_t(digest.size())) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
#else
    Q_UNUSED(digest)
    Q_UNUSED(signature)
    return false;
#endif
}

} // namespace Mcuboot
