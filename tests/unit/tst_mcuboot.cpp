// MCUboot images against readers and signers of the test's own: a Python
// reader written from MCUboot's description of its header, TLV areas and
// trailer, which checks the hash with hashlib and every kind of signature
// with the cryptography package; Ed25519 images built whole by that reader's
// twin and compared byte for byte; keys made by the openssl program. Rows
// that need python3, cryptography or openssl skip where they are missing;
// what needs none of them (the layout, the trailer, a key given as text)
// runs everywhere, Windows under Wine included.

#include "MergeJob.h"
#include "mcuboot/McubootImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Mcuboot;

namespace {

// The reader and builder in Python, from MCUboot's description only.
const char oracleScript[] = R"PY(
import base64, hashlib, json, struct, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa, utils

def load_key(path, private=False):
    data = open(path, 'rb').read()
    if b'PRIVATE' in data:
        key = serialization.load_pem_private_key(data, None)
        return key if private else key.public_key()
    return serialization.load_pem_public_key(data)

def public_der(pub):
    if isinstance(pub, rsa.RSAPublicKey):
        return pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    return pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)

def area(img, off, magic):
    m, tot = struct.unpack_from('<HH', img, off)
    assert m == magic, 'area magic %x at %x' % (m, off)
    tlvs, p = [], off + 4
    while p < off + tot:
        t, l = struct.unpack_from('<HH', img, p)
        tlvs.append((t, img[p + 4:p + 4 + l]))
        p += 4 + l
    assert p == off + tot, 'TLVs do not fill their area'
    return tot, tlvs

def read(img):
    magic, load, hsize, psize, isize, flags, major, minor, rev, build, pad = struct.unpack_from('<IIHHIIBBHII', img, 0)
    assert magic == 0x96f3b83d and pad == 0
    off = hsize + isize
    prot = []
    if psize:
        tot, prot = area(img, off, 0x6908)
        assert tot == psize
        off += tot
    tot, tlvs = area(img, off, 0x6907)
    return dict(load=load, hsize=hsize, psize=psize, isize=isize, flags=flags,
                version=[major, minor, rev, build], end=off + tot,
                prot=[[t, v.hex()] for t, v in prot], tlvs=[[t, v.hex()] for t, v in tlvs])

def verify(img, pubpath):
    r = read(img)
    tlvs = {t: bytes.fromhex(v) for t, v in r['tlvs']}
    covered = img[:r['hsize'] + r['isize'] + r['psize']]
    name = 'sha384' if 0x11 in tlvs else 'sha256'
    digest = hashlib.new(name, covered).digest()
    assert tlvs[0x10 if name == 'sha256' else 0x11] == digest, 'hash'
    r['hash'] = name
    if pubpath:
        pub = load_key(pubpath)
        der = public_der(pub)
        if 0x01 in tlvs:
            assert tlvs[0x01] == hashlib.new(name, der).digest(), 'key hash'
            r['key'] = 'hash'
        else:
            assert tlvs[0x02] == der, 'public key'
            r['key'] = 'full'
        if isinstance(pub, ec.EllipticCurvePublicKey):
            h = hashes.SHA384() if name == 'sha384' else hashes.SHA256()
            pub.verify(tlvs[0x22], digest, ec.ECDSA(utils.Prehashed(h)))
            r['sig'] = 'ecdsa-%d' % pub.curve.key_size
        elif isinstance(pub, rsa.RSAPublicKey):
            sig = tlvs[0x20] if pub.key_size == 2048 else tlvs[0x23]
            pub.verify(sig, digest, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
                       utils.Prehashed(hashes.SHA256()))
            r['sig'] = 'rsa-%d' % pub.key_size
        else:
            pub.verify(tlvs[0x24], digest)
            r['sig'] = 'ed25519'
    return r

def sign(keypath, digest):
    key = load_key(keypath, True)
    if isinstance(key, ec.EllipticCurvePrivateKey):
        h = hashes.SHA384() if len(digest) == 48 else hashes.SHA256()
        return key.sign(digest, ec.ECDSA(utils.Prehashed(h)))
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(digest, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
                        utils.Prehashed(hashes.SHA256()))
    return key.sign(digest)

def build(o, payload, keypath):
    # An Ed25519 image as the description fixes every byte of it.
    body = payload if o['padHeader'] else payload[o['hsize']:]
    prot = b''
    if o.get('counter') is not None:
        prot += struct.pack('<HHI', 0x50, 4, o['counter'])
    for tag, value in o.get('custom', []):
        v = bytes.fromhex(value)
        prot += struct.pack('<HH', tag, len(v)) + v
    if prot:
        prot = struct.pack('<HH', 0x6908, 4 + len(prot)) + prot
    v = o['version']
    header = struct.pack('<IIHHIIBBHII', 0x96f3b83d, o['load'], o['hsize'], len(prot), len(body), o['flags'],
                         v[0], v[1], v[2], v[3], 0)
    signed = header + bytes(o['hsize'] - 32) + body + prot
    digest = hashlib.sha256(signed).digest()
    key = load_key(keypath, True)
    der = public_der(key.public_key())
    tlvs = struct.pack('<HH', 0x10, 32) + digest
    if o['full']:
        tlvs += struct.pack('<HH', 0x02, len(der)) + der
    else:
        tlvs += struct.pack('<HH', 0x01, 32) + hashlib.sha256(der).digest()
    tlvs += struct.pack('<HH', 0x24, 64) + key.sign(digest)
    img = signed + struct.pack('<HH', 0x6907, 4 + len(tlvs)) + tlvs
    if o['slot']:
        ma = o['maxAlign']
        img += bytes([o['erased']]) * (o['slot'] - len(img))
        if ma == 8:
            magic = bytes([0x77, 0xc2, 0x95, 0xf3, 0x60, 0xd2, 0xef, 0x7f, 0x35, 0x52, 0x50, 0x0f, 0x2c, 0xb6, 0x79, 0x80])
        else:
            magic = struct.pack('<H', ma) + bytes([0x2d, 0xe1, 0x5d, 0x29, 0x41, 0x0b, 0x8d, 0x77, 0x67, 0x9c,
                                                   0x11, 0x0f, 0x1f, 0x8a])
        img = img[:-16] + magic
        if o['confirm']:
            at = len(img) - ((16 + ma - 1) // ma * ma + ma)
            img = img[:at] + b'\x01' + img[at + 1:]
    return img

mode = sys.argv[1]
if mode == 'verify':
    print(json.dumps(verify(open(sys.argv[2], 'rb').read(), sys.argv[3] if len(sys.argv) > 3 else None)))
elif mode == 'sign':
    print(base64.b64encode(sign(sys.argv[2], bytes.fromhex(sys.argv[3]))).decode())
elif mode == 'build':
    o = json.loads(open(sys.argv[2]).read())
    sys.stdout.write(build(o, open(sys.argv[3], 'rb').read(), sys.argv[4]).hex())
)PY";

// Keys written into the test, for the rows that run where no tool makes one.
const char ed25519Pem[] = "-----BEGIN PRIVATE KEY-----\n"
                          "MC4CAQAwBQYDK2VwBCIEIKIGE/AMdLrNPu6sOjJpsfW3i8BcQ2XzWmCWyUZ1TrtX\n"
                          "-----END PRIVATE KEY-----\n";
const char p256Pem[] = "-----BEGIN PRIVATE KEY-----\n"
                       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg9LowJAao9AADpc40\n"
                       "ZzprrSdhctB9NXk2uceH+1d+8kqhRANCAAT9M7y+eOA7yQYlqrlTf2drlEXYv5e8\n"
                       "0RtZw1yWpSbY7rg6QiQYOPzzmOs6MtMAvCZFD+d3iW17y3VkaRZkzDkZ\n"
                       "-----END PRIVATE KEY-----\n";

struct Lines
{
    QStringList lines;
    QVector<Refusal> refusals;
    Messages::Log log()
    {
        Messages::Log base([this](const QString &line) { lines << line; });
        return base.watched([this](const Refusal &r) { refusals << r; });
    }
};

// A payload of n bytes that is not all one value, behind `room` zeros.
QByteArray payloadOf(int n, int room = 0)
{
    QByteArray bytes(room, '\0');
    for (int i = 0; i < n; ++i)
        bytes += char((i * 131 + 7) & 0xFF);
    return bytes;
}

quint32 le(const QByteArray &b, int at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | quint8(b.at(at + i));
    return v;
}

// The hexadecimal digits of `bytes`, as Python's bytes.hex() gives them.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

class TestMcuboot : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString python;
    QString openssl;
    bool hasCryptography = false;
    QMap<QString, QString> keys; // kind: private key file (public beside it as .pub)

    QString path(const QString &name) const { return dir.filePath(name); }

    bool run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr, bool warn = true)
    {
        QProcess p;
        p.start(program, arguments);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            if (warn)
                qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
            return false;
        }
        if (out)
            *out = p.readAllStandardOutput();
        return true;
    }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }

    // The Python reader's view of an image, its hash and (with a key) its
    // signature checked; empty where it refuses the image (as it should where
    // refused is true: no warning then).
    QJsonObject oracle(const QByteArray &image, const QString &publicKey, bool refused = false)
    {
        write(QStringLiteral("image.bin"), image);
        QByteArray out;
        QStringList args{path(QStringLiteral("oracle.py")), QStringLiteral("verify"), path(QStringLiteral("image.bin"))};
        if (!publicKey.isEmpty())
            args << publicKey;
        if (!run(python, args, &out, !refused))
            return QJsonObject();
        return QJsonDocument::fromJson(out).object();
    }

    bool needTools(bool withOpenssl)
    {
        return !python.isEmpty() && hasCryptography && (!withOpenssl || !openssl.isEmpty()) && Key::available();
    }

    Key privateKey(const QString &kind)
    {
        Key key;
        Lines lines;
        if (!key.loadPrivate(keys.value(kind), QByteArray(), lines.log()))
            qWarning("%s", qPrintable(lines.lines.join(QLatin1Char('\n'))));
        return key;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (!python.isEmpty()) {
            hasCryptography = run(python, {QStringLiteral("-c"), QStringLiteral("import cryptography")});
            write(QStringLiteral("oracle.py"), QByteArray(oracleScript));
        }
        if (openssl.isEmpty())
            return;
        const QStringList gen{QStringLiteral("genpkey"), QStringLiteral("-algorithm")};
        const QMap<QString, QStringList> made{
            {QStringLiteral("p256"), gen + QStringList{"EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
            {QStringLiteral("p384"), gen + QStringList{"EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
            {QStringLiteral("ed25519"), gen + QStringList{"ed25519"}},
            {QStringLiteral("rsa2048"), gen + QStringList{"RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
            {QStringLiteral("rsa3072"), gen + QStringList{"RSA", "-pkeyopt", "rsa_keygen_bits:3072"}},
            {QStringLiteral("rsa1024"), gen + QStringList{"RSA", "-pkeyopt", "rsa_keygen_bits:1024"}},
            {QStringLiteral("ed448"), gen + QStringList{"ed448"}},
            {QStringLiteral("k256"), QStringList{"ecparam", "-name", "secp256k1", "-genkey", "-noout"}},
            {QStringLiteral("p256enc"), gen + QStringList{"EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-256-cbc",
                                                          "-pass", "pass:secret"}},
        };
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            const QString file = path(it.key() + QStringLiteral(".pem"));
            QVERIFY(run(openssl, it.value() + QStringList{"-out", file}));
            if (it.key() != QLatin1String("p256enc"))
                QVERIFY(run(openssl, {"pkey", "-in", file, "-pubout", "-out", file + QStringLiteral(".pub")}));
            keys.insert(it.key(), file);
        }
    }

    // Every kind of key with the options that change what is written: the
    // Python reader finds every field where the description puts it, the hash
    // (hashlib) and the signature (cryptography) hold, and so does the
    // engine's own check, which a changed byte or another key fails.
    void signedImages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("padHeader");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("counter");  // --security-counter; empty: none
        QTest::addColumn<QString>("extra");    // load / rom / nonboot / custom
        QTest::addColumn<QString>("sig");      // the reader's name of the signature
        QTest::addColumn<QString>("hashName");

        QTest::newRow("p256") << "p256" << true << false << "" << "" << "ecdsa-256" << "sha256";
        QTest::newRow("p256 zero room, full key") << "p256" << false << true << "7" << "load" << "ecdsa-256" << "sha256";
        QTest::newRow("p384") << "p384" << true << false << "auto" << "" << "ecdsa-384" << "sha384";
        QTest::newRow("p384 full key, custom") << "p384" << true << true << "" << "custom" << "ecdsa-384" << "sha384";
        QTest::newRow("ed25519") << "ed25519" << true << false << "" << "rom" << "ed25519" << "sha256";
        QTest::newRow("ed25519 full key") << "ed25519" << false << true << "auto" << "nonboot" << "ed25519" << "sha256";
        QTest::newRow("rsa2048") << "rsa2048" << true << false << "0x10203" << "" << "rsa-2048" << "sha256";
        QTest::newRow("rsa2048 full key") << "rsa2048" << true << true << "" << "custom" << "rsa-2048" << "sha256";
        QTest::newRow("rsa3072") << "rsa3072" << true << false << "" << "load" << "rsa-3072" << "sha256";
        QTest::newRow("rsa3072 full key") << "rsa3072" << false << true << "auto" << "" << "rsa-3072" << "sha256";
    }

    void signedImages()
    {
        QFETCH(QString, kind);
        QFETCH(bool, padHeader);
        QFETCH(bool, full);
        QFETCH(QString, counter);
        QFETCH(QString, extra);
        QFETCH(QString, sig);
        QFETCH(QString, hashName);
        if (!needTools(true))
            QSKIP("needs python3 with cryptography, openssl and a build with OpenSSL");

        Options o;
        QVERIFY(Version::parse(QStringLiteral("3.14.1592+65358979"), &o.version));
        o.headerSize = 0x200;
        o.padHeader = padHeader;
        o.publicKeyFormat = full ? KeyFormat::Full : KeyFormat::Hash;
        if (!counter.isEmpty())
            QVERIFY(parseSecurityCounter(counter, &o));
        if (extra == QLatin1String("load")) {
            o.hasLoadAddress = true;
            o.loadAddress = 0x20001000;
        } else if (extra == QLatin1String("rom")) {
            o.hasRomFixed = true;
            o.romFixed = 0x0800C000;
        } else if (extra == QLatin1String("nonboot")) {
            o.nonBootable = true;
        } else if (extra == QLatin1String("custom")) {
            CustomTlv a;
            a.tag = 0xA0;
            QVERIFY(customTlvValue(QStringLiteral("0x0102ff"), &a.value));
            CustomTlv b;
            b.tag = 0x1234;
            QVERIFY(customTlvValue(QStringLiteral("board-7"), &b.value));
            o.customTlvs = {a, b};
        }
        const QByteArray payload = payloadOf(3001, padHeader ? 0 : o.headerSize);
        Key key = privateKey(kind);
        QCOMPARE(Key::kindName(key.kind()).isEmpty(), false);
        Lines lines;
        QByteArray image;
        QVERIFY2(makeImage(payload, QStringLiteral("app.bin"), o, &key, &image, lines.log()),
                 qPrintable(lines.lines.join(QLatin1Char('\n'))));

        const QJsonObject r = oracle(image, keys.value(kind) + QStringLiteral(".pub"));
        QVERIFY2(!r.isEmpty(), "the Python reader refused the image or its signature");
        QCOMPARE(r.value("sig").toString(), sig);
        QCOMPARE(r.value("hash").toString(), hashName);
        QCOMPARE(r.value("key").toString(), QString(full ? "full" : "hash"));
        QCOMPARE(r.value("hsize").toInt(), 0x200);
        QCOMPARE(r.value("isize").toInt(), 3001);
        QCOMPARE(r.value("end").toInt(), image.size());
        const QJsonArray version = r.value("version").toArray();
        QCOMPARE(version.at(0).toInt(), 3);
        QCOMPARE(version.at(1).toInt(), 14);
        QCOMPARE(version.at(2).toInt(), 1592);
        QCOMPARE(version.at(3).toDouble(), 65358979.0);
        // The application lies after the header's room as given.
        QCOMPARE(image.mid(0x200, 3001), payloadOf(3001));
        QCOMPARE(image.mid(32, 0x200 - 32), QByteArray(0x200 - 32, '\0'));

        quint32 flags = 0;
        quint32 load = 0;
        if (extra == QLatin1String("load")) {
            flags = 0x20;
            load = 0x20001000;
        } else if (extra == QLatin1String("rom")) {
            flags = 0x100;
            load = 0x0800C000;
        } else if (extra == QLatin1String("nonboot")) {
            flags = 0x10;
        }
        QCOMPARE(quint32(r.value("flags").toDouble()), flags);
        QCOMPARE(quint32(r.value("load").toDouble()), load);

        QJsonArray expectedProtected;
        if (!counter.isEmpty()) {
            const quint32 value = counter == QLatin1String("auto") ? (3u << 24 | 14u << 16 | 1592u)
                                  : counter == QLatin1String("7")  ? 7u
                                                                   : 0x10203u;
            QByteArray le4(4, '\0');
            for (int i = 0; i < 4; ++i)
                le4[i] = char(value >> (8 * i));
            expectedProtected.append(QJsonArray{0x50, hexOf(le4)});
        }
        if (extra == QLatin1String("custom")) {
            expectedProtected.append(QJsonArray{0xA0, QStringLiteral("0102ff")});
            expectedProtected.append(QJsonArray{0x1234, hexOf("board-7")});
        }
        QCOMPARE(r.value("prot").toArray(), expectedProtected);
        QCOMPARE(r.value("psize").toInt(),
                 expectedProtected.isEmpty() ? 0 : 4 + (counter.isEmpty() ? 0 : 8) + (extra == "custom" ? 4 + 3 + 4 + 7 : 0));
        // Hash, key, signature: in that order, nothing else.
        const QJsonArray tlvs = r.value("tlvs").toArray();
        QCOMPARE(tlvs.size(), 3);
        QCOMPARE(tlvs.at(0).toArray().at(0).toInt(), hashName == QLatin1String("sha384") ? 0x11 : 0x10);
        QCOMPARE(tlvs.at(1).toArray().at(0).toInt(), full ? 0x02 : 0x01);

        // The engine's own reading and check agree, and catch a change.
        ImageInfo info;
        QVERIFY(readImage(image, QStringLiteral("app.img"), &info, lines.log()));
        QCOMPARE(info.tlvs.size(), expectedProtected.size() + 3);
        Key pub;
        QVERIFY(pub.loadPublic(keys.value(kind) + QStringLiteral(".pub"), lines.log()));
        QVector<Check> checks;
        QVERIFY(checkImage(image, QStringLiteral("app.img"), info, &pub, &checks, lines.log()));
        QCOMPARE(checks.size(), 3);
        QByteArray changed = image;
        changed[0x300] = char(changed.at(0x300) ^ 0x01);
        QVERIFY(!checkImage(changed, QStringLiteral("app.img"), info, &pub, &checks, lines.log()));
        QCOMPARE(lines.refusals.last().kind, Refusal::Kind::McubootCheckFails);
        QVERIFY(oracle(changed, keys.value(kind) + QStringLiteral(".pub"), true).isEmpty());
        Key other;
        QVERIFY(other.loadPublic(keys.value(kind == QLatin1String("p256") ? "ed25519" : "p256") + QStringLiteral(".pub"),
                                 lines.log()));
        QVERIFY(!checkImage(image, QStringLiteral("app.img"), info, &other, &checks, lines.log()));
    }

    // Ed25519 signatures are deterministic: the whole image, padded or not,
    // is what the Python builder makes of the description, byte for byte.
    void ed25519Bytes_data()
    {
        QTest::addColumn<bool>("padHeader");
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("maxAlign");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("erased");

        QTest::newRow("plain") << true << false << 0 << 8 << false << 0xFF;
        QTest::newRow("zero room, full key") << false << true << 0 << 8 << false << 0xFF;
        QTest::newRow("padded") << true << false << 0x8000 << 8 << false << 0xFF;
        QTest::newRow("confirmed") << true << false << 0x8000 << 8 << true << 0xFF;
        QTest::newRow("confirmed, max-align 32, erased 0") << true << true << 0x9000 << 32 << true << 0;
        QTest::newRow("max-align 16") << false << false << 0x8000 << 16 << false << 0xFF;
    }

    void ed25519Bytes()
    {
        QFETCH(bool, padHeader);
        QFETCH(bool, full);
        QFETCH(int, slot);
        QFETCH(int, maxAlign);
        QFETCH(bool, confirm);
        QFETCH(int, erased);
        if (!needTools(true))
            QSKIP("needs python3 with cryptography, openssl and a build with OpenSSL");

        Options o;
        QVERIFY(Version::parse(QStringLiteral("1.2.3+4"), &o.version));
        o.headerSize = 0x100;
        o.padHeader = padHeader;
        o.publicKeyFormat = full ? KeyFormat::Full : KeyFormat::Hash;
        o.slotSize = slot;
        o.pad = slot > 0;
        o.confirm = confirm;
        o.maxAlign = maxAlign;
        o.erasedValue = erased;
        QVERIFY(parseSecurityCounter(QStringLiteral("auto"), &o));
        CustomTlv custom;
        custom.tag = 0xB0;
        custom.value = "xyz";
        o.customTlvs = {custom};
        const QByteArray payload = payloadOf(5000, padHeader ? 0 : 0x100);
        Key key = privateKey(QStringLiteral("ed25519"));
        Lines lines;
        QByteArray image;
        QVERIFY2(makeImage(payload, QStringLiteral("app.bin"), o, &key, &image, lines.log()),
                 qPrintable(lines.lines.join(QLatin1Char('\n'))));

        QJsonObject wanted{{"padHeader", padHeader},
                         {"hsize", 0x100},
                         {"version", QJsonArray{1, 2, 3, 4}},
                         {"load", 0},
                         {"flags", 0},
                         {"counter", (1 << 24) | (2 << 16) | 3},
                         {"custom", QJsonArray{QJsonArray{0xB0, hexOf("xyz")}}},
                         {"full", full},
                         {"slot", slot},
                         {"maxAlign", maxAlign},
                         {"confirm", confirm},
                         {"erased", erased}};
        write(QStringLiteral("wanted.json"), QJsonDocument(wanted).toJson());
        write(QStringLiteral("payload.bin"), payload);
        QByteArray expected;
        QVERIFY(run(python, {path("oracle.py"), "build", path("wanted.json"), path("payload.bin"), keys.value("ed25519")},
                    &expected));
        QCOMPARE(image.size(), int(expected.size() / 2));
        QCOMPARE(hexOf(image), QString::fromLatin1(expected));
    }

    // Padding and the trailer, without a key (the hash alone): the slot filled
    // with the erased value, the magic at its very end, image-ok where the
    // description puts it, and the room the trailer takes counted in the fit.
    void trailer_data()
    {
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("maxAlign");     // 0: the default
        QTest::addColumn<bool>("overwriteOnly");
        QTest::addColumn<QString>("mark");     // pad, confirm or test
        QTest::addColumn<int>("erased");
        QTest::addColumn<int>("maxSectors");
        QTest::addColumn<int>("effectiveMaxAlign");

        QTest::newRow("pad") << 4 << 0 << false << "pad" << 0xFF << 128 << 8;
        QTest::newRow("confirm") << 4 << 0 << false << "confirm" << 0xFF << 128 << 8;
        QTest::newRow("test") << 8 << 0 << false << "test" << 0xFF << 64 << 8;
        QTest::newRow("confirm, erased 0") << 1 << 0 << false << "confirm" << 0 << 128 << 8;
        QTest::newRow("confirm, align 16") << 16 << 0 << false << "confirm" << 0xFF << 32 << 16;
        QTest::newRow("confirm, max-align 32") << 8 << 32 << false << "confirm" << 0xFF << 128 << 32;
        QTest::newRow("overwrite-only") << 4 << 0 << true << "confirm" << 0xFF << 128 << 8;
        QTest::newRow("overwrite-only, max-align 16") << 2 << 16 << true << "pad" << 0 << 128 << 16;
    }

    void trailer()
    {
        QFETCH(int, align);
        QFETCH(int, maxAlign);
        QFETCH(bool, overwriteOnly);
        QFETCH(QString, mark);
        QFETCH(int, erased);
        QFETCH(int, maxSectors);
        QFETCH(int, effectiveMaxAlign);

        Options o;
        o.headerSize = 0x20;
        o.padHeader = true;
        o.align = align;
        o.maxAlign = maxAlign;
        o.overwriteOnly = overwriteOnly;
        o.erasedValue = erased;
        o.maxSectors = maxSectors;
        o.slotSize = 0x4000;
        o.pad = mark == QLatin1String("pad");
        o.confirm = mark == QLatin1String("confirm");
        o.test = mark == QLatin1String("test");
        const QByteArray payload = payloadOf(1000);
        Lines lines;
        QByteArray image;
        QVERIFY2(makeImage(payload, QStringLiteral("app.bin"), o, nullptr, &image, lines.log()),
                 qPrintable(lines.lines.join(QLatin1Char('\n'))));
        QCOMPARE(image.size(), 0x4000);

        // The image read from the description: header, then the TLV area of the hash alone.
        QCOMPARE(le(image, 0, 4), 0x96F3B83Du);
        QCOMPARE(int(le(image, 12, 4)), 1000);
        const int tlvAt = 0x20 + 1000;
        QCOMPARE(le(image, tlvAt, 2), 0x6907u);
        QCOMPARE(int(le(image, tlvAt + 2, 2)), 4 + 4 + 32);
        QCOMPARE(le(image, tlvAt + 4, 2), 0x10u);
        QCOMPARE(image.mid(tlvAt + 8, 32), QCryptographicHash::hash(image.left(tlvAt), QCryptographicHash::Sha256));
        const int end = tlvAt + 40;

        const int magicRoom = (16 + effectiveMaxAlign - 1) / effectiveMaxAlign * effectiveMaxAlign;
        QByteArray magic;
        if (effectiveMaxAlign == 8) {
            magic = QByteArray::fromHex("77c295f360d2ef7f3552500f2cb67980");
        } else {
            magic = QByteArray(1, char(effectiveMaxAlign)) + QByteArray(1, '\0')
                    + QByteArray::fromHex("2de15d29410b8d77679c110f1f8a");
        }
        QCOMPARE(image.right(16), magic);
        const int imageOk = 0x4000 - magicRoom - effectiveMaxAlign;
        QByteArray expectedFill(0x4000 - 16 - end, char(erased));
        if (o.confirm)
            expectedFill[imageOk - end] = char(0x01);
        QCOMPARE(image.mid(end, 0x4000 - 16 - end), expectedFill);

        // The trailer's room: swap status, four fields of max-align, the magic;
        // overwrite-only keeps two of the fields and the magic.
        const qint64 room = overwriteOnly ? 2 * effectiveMaxAlign + magicRoom
                                          : qint64(maxSectors) * 3 * align + 4 * effectiveMaxAlign + magicRoom;
        QCOMPARE(trailerSize(o), room);
        // A slot one byte short of image and trailer is refused, the exact one taken.
        o.slotSize = end + room - 1;
        QVERIFY(!makeImage(payload, QStringLiteral("app.bin"), o, nullptr, &image, lines.log()));
        QCOMPARE(lines.refusals.last().kind, Refusal::Kind::McubootSlotTooSmall);
        QVERIFY(lines.lines.last().contains(QLatin1String("does not fit its slot")));
        o.slotSize = end + room;
        QVERIFY(makeImage(payload, QStringLiteral("app.bin"), o, nullptr, &image, lines.log()));

        // The engine's reader finds the trailer it wrote.
        ImageInfo info;
        QVERIFY(readImage(image, QStringLiteral("app.img"), &info, lines.log()));
        QVERIFY(info.hasTrailer);
        QCOMPARE(info.trailerMaxAlign, effectiveMaxAlign);
        QCOMPARE(int(info.imageOk), o.confirm ? 1 : erased);
        QVERIFY(checkImage(image, QStringLiteral("app.img"), info, nullptr, nullptr, lines.log()));
    }

    // Versions as imgtool spells them, and the numbers past each field.
    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("parsed");

        QTest::newRow("full") << "1.2.3+4" << true << "1.2.3+4";
        QTest::newRow("major only") << "7" << true << "7.0.0+0";
        QTest::newRow("no build") << "1.2.3" << true << "1.2.3+0";
        QTest::newRow("largest") << "255.255.65535+4294967295" << true << "255.255.65535+4294967295";
        QTest::newRow("leading zeros") << "000255.0.0" << true << "255.0.0+0";
        QTest::newRow("major 256") << "256.0.0" << false << "";
        QTest::newRow("minor 256") << "1.256.0" << false << "";
        QTest::newRow("revision 65536") << "1.2.65536" << false << "";
        QTest::newRow("build 2^32") << "1.2.3+4294967296" << false << "";
        QTest::newRow("huge") << "1.2.3+99999999999999999999999" << false << "";
        QTest::newRow("letters") << "1.x.3" << false << "";
        QTest::newRow("four parts") << "1.2.3.4" << false << "";
        QTest::newRow("negative") << "-1.2.3" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }

    void versions()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(QString, parsed);
        Version v;
        Lines lines;
        QCOMPARE(parseVersion(text, &v, lines.log()), taken);
        if (taken) {
            QCOMPARE(v.text(), parsed);
            QVERIFY(lines.lines.isEmpty());
        } else {
            QCOMPARE(lines.refusals.size(), 1);
            QCOMPARE(lines.refusals.first().kind, Refusal::Kind::McubootVersion);
            QVERIFY(lines.lines.first().startsWith(QLatin1String("Error!!!")));
        }
    }

    // Each refusal: one "Error!!!" line, its kind, nothing made.
    void refusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<bool>("needsKeys");

        const auto row = [](const char *name, const char *what, Refusal::Kind kind, const char *phrase, bool needsKeys) {
            QTest::newRow(name) << what << int(kind) << phrase << needsKeys;
        };
        row("key secp256k1", "key:k256", Refusal::Kind::McubootKeyKind, "a key of a kind MCUboot does not take", true);
        row("key RSA-1024", "key:rsa1024", Refusal::Kind::McubootKeyKind, "a key of a kind MCUboot does not take", true);
        row("key Ed448", "key:ed448", Refusal::Kind::McubootKeyKind, "a key of a kind MCUboot does not take", true);
        row("public key Ed448", "pub:ed448", Refusal::Kind::McubootKeyKind, "a key of a kind MCUboot does not take", true);
        row("encrypted, no password", "encrypted:", Refusal::Kind::McubootKeyEncrypted, "is encrypted: give its password", true);
        row("encrypted, wrong password", "encrypted:wrong", Refusal::Kind::McubootKeyUnreadable, "password does not open it", true);
        row("not a key", "garbage", Refusal::Kind::McubootKeyUnreadable, "Cannot read key", true);
        row("does not fit", "slot", Refusal::Kind::McubootSlotTooSmall, "does not fit its slot", false);
        row("payload past the slot", "past-slot", Refusal::Kind::McubootTooLarge, "too large", false);
        row("header room not zero", "room", Refusal::Kind::McubootHeaderRoom, "--pad-header", false);
        row("header room short", "short-room", Refusal::Kind::McubootHeaderRoom, "--pad-header", false);
        row("header size 16", "header-size", Refusal::Kind::McubootOption, "--header-size", false);
        row("align 3", "align", Refusal::Kind::McubootOption, "--align", false);
        row("pad without slot", "pad-no-slot", Refusal::Kind::McubootOption, "--slot-size", false);
        row("confirm and test", "confirm-test", Refusal::Kind::McubootOption, "--test", false);
        row("load and rom-fixed", "load-rom", Refusal::Kind::McubootOption, "--load-addr", false);
        row("custom TLV tag below the range", "custom-low", Refusal::Kind::McubootOption, "--custom-tlv", false);
        row("custom TLV tag of a known TLV", "custom-known", Refusal::Kind::McubootOption, "--custom-tlv", false);
        row("custom TLV twice", "custom-twice", Refusal::Kind::McubootOption, "twice", false);
        row("signature of another key", "mismatch", Refusal::Kind::McubootSignatureMismatch, "does not match key", true);
        row("signature not base64", "not-base64", Refusal::Kind::McubootBadSignature, "not base64", true);
    }

    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(int, kind);
        QFETCH(QString, phrase);
        QFETCH(bool, needsKeys);
        if (needsKeys && !needTools(true))
            QSKIP("needs python3 with cryptography, openssl and a build with OpenSSL");

        Options o;
        o.headerSize = 0x80;
        o.padHeader = true;
        QByteArray payload = payloadOf(2000);
        Lines lines;
        QByteArray out;
        bool done = true;
        Key key;
        if (what.startsWith(QLatin1String("key:"))) {
            done = key.loadPrivate(keys.value(what.mid(4)), QByteArray(), lines.log());
        } else if (what.startsWith(QLatin1String("pub:"))) {
            done = key.loadPublic(keys.value(what.mid(4)) + QStringLiteral(".pub"), lines.log());
        } else if (what.startsWith(QLatin1String("encrypted:"))) {
            done = key.loadPrivate(keys.value("p256enc"), what.mid(10).toUtf8(), lines.log());
            QVERIFY(key.loadPrivate(keys.value("p256enc"), "secret", Messages::Log()));
        } else if (what == QLatin1String("garbage")) {
            write(QStringLiteral("garbage.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
            done = key.loadPrivate(path("garbage.pem"), QByteArray(), lines.log());
        } else if (what == QLatin1String("mismatch") || what == QLatin1String("not-base64")) {
            Key pub;
            QVERIFY(pub.loadPublic(keys.value("p256") + QStringLiteral(".pub"), lines.log()));
            QByteArray digest;
            QVERIFY(vectorToSign(payload, "app.bin", o, VectorKind::Digest, &pub, &digest, lines.log()));
            QByteArray signature;
            QVERIFY(run(python, {path("oracle.py"), "sign", keys.value(what == "mismatch" ? "ed25519" : "p256"),
                                 hexOf(digest)},
                        &signature));
            if (what == QLatin1String("not-base64"))
                signature = "not*base64!";
            done = makeImageWithSignature(payload, "app.bin", o, pub, signature, "app.sig", &out, lines.log());
        } else {
            if (what == QLatin1String("slot")) {
                o.slotSize = 2000 + 0x80 + 40 + 100; // room for the image, not for the trailer
            } else if (what == QLatin1String("past-slot")) {
                o.slotSize = 1000;
            } else if (what == QLatin1String("room")) {
                o.padHeader = false;
                payload = payloadOf(2000, 0x7F) + '\x01' + payloadOf(10);
            } else if (what == QLatin1String("short-room")) {
                o.padHeader = false;
                payload = QByteArray(0x7F, '\0');
            } else if (what == QLatin1String("header-size")) {
                o.headerSize = 16;
            } else if (what == QLatin1String("align")) {
                o.align = 3;
            } else if (what == QLatin1String("pad-no-slot")) {
                o.pad = true;
            } else if (what == QLatin1String("confirm-test")) {
                o.slotSize = 0x10000;
                o.confirm = o.test = true;
            } else if (what == QLatin1String("load-rom")) {
                o.hasLoadAddress = o.hasRomFixed = true;
            } else if (what.startsWith(QLatin1String("custom"))) {
                CustomTlv c;
                c.tag = what == QLatin1String("custom-low") ? 0x9F : what == QLatin1String("custom-known") ? 0x50 : 0xA5;
                o.customTlvs = {c};
                if (what == QLatin1String("custom-twice"))
                    o.customTlvs << c;
            }
            done = makeImage(payload, QStringLiteral("app.bin"), o, nullptr, &out, lines.log());
        }
        QVERIFY(!done);
        QVERIFY(out.isEmpty());
        QCOMPARE(lines.lines.size(), 1);
        QCOMPARE(lines.refusals.size(), 1);
        QCOMPARE(int(lines.refusals.first().kind), kind);
        QVERIFY2(lines.lines.first().startsWith(QLatin1String("Error!!!")), qPrintable(lines.lines.first()));
        QVERIFY2(lines.lines.first().contains(phrase), qPrintable(lines.lines.first()));
        QVERIFY(!lines.lines.first().contains(QLatin1Char('\n')));
    }

    // Signing elsewhere: the payload given out is what the description says
    // is signed, the digest its hash; a signature made by Python from the
    // digest and put back gives an image both readers accept; for Ed25519 it
    // is the very image signing here makes.
    void signElsewhere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("p256") << "p256";
        QTest::newRow("p384") << "p384";
        QTest::newRow("ed25519") << "ed25519";
        QTest::newRow("rsa2048") << "rsa2048";
        QTest::newRow("rsa3072") << "rsa3072";
    }

    void signElsewhere()
    {
        QFETCH(QString, kind);
        if (!needTools(true))
            QSKIP("needs python3 with cryptography, openssl and a build with OpenSSL");
        Options o;
        QVERIFY(Version::parse(QStringLiteral("2.0.1"), &o.version));
        o.headerSize = 0x200;
        o.padHeader = true;
        QVERIFY(parseSecurityCounter(QStringLiteral("9"), &o));
        const QByteArray payload = payloadOf(4097);
        Lines lines;
        Key pub;
        QVERIFY(pub.loadPublic(keys.value(kind) + QStringLiteral(".pub"), lines.log()));
        QVERIFY(!pub.isPrivate());

        QByteArray signedPayload;
        QByteArray digest;
        QVERIFY(vectorToSign(payload, "app.bin", o, VectorKind::Payload, &pub, &signedPayload, lines.log()));
        QVERIFY(vectorToSign(payload, "app.bin", o, VectorKind::Digest, &pub, &digest, lines.log()));
        // Header, application and the protected area, read as the description lays them out.
        QCOMPARE(signedPayload.size(), 0x200 + 4097 + 4 + 8);
        QCOMPARE(int(le(signedPayload, 10, 2)), 12);
        QCOMPARE(signedPayload.mid(0x200, 4097), payload);
        QCOMPARE(signedPayload.mid(0x200 + 4097), QByteArray::fromHex("0869" "0c00" "5000" "0400" "09000000"));
        QCOMPARE(digest, QCryptographicHash::hash(signedPayload, kind == QLatin1String("p384") ? QCryptographicHash::Sha384
                                                                                              : QCryptographicHash::Sha256));

        QByteArray signature;
        QVERIFY(run(python, {path("oracle.py"), "sign", keys.value(kind), hexOf(digest)}, &signature));
        QByteArray image;
        QVERIFY2(makeImageWithSignature(payload, "app.bin", o, pub, signature, "app.sig", &image, lines.log()),
                 qPrintable(lines.lines.join(QLatin1Char('\n'))));
        QCOMPARE(image.left(signedPayload.size()), signedPayload);
        QVERIFY(!oracle(image, keys.value(kind) + QStringLiteral(".pub")).isEmpty());
        ImageInfo info;
        QVERIFY(readImage(image, "app.img", &info, lines.log()));
        QVERIFY(checkImage(image, "app.img", info, &pub, nullptr, lines.log()));
        if (kind == QLatin1String("ed25519")) {
            Key key = privateKey(kind);
            QByteArray signedHere;
            QVERIFY(makeImage(payload, "app.bin", o, &key, &signedHere, lines.log()));
            QCOMPARE(image, signedHere);
        }
    }

    // Keys given as text: what the Windows build under Wine signs with, where
    // no tool makes a key. The image checks with its key, not with another,
    // and not once a byte of the application changes.
    void keysAsText_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<QByteArray>("otherPem");
        QTest::addColumn<int>("signatureTlv");
        QTest::newRow("ed25519") << QByteArray(ed25519Pem) << QByteArray(p256Pem) << 0x24;
        QTest::newRow("p256") << QByteArray(p256Pem) << QByteArray(ed25519Pem) << 0x22;
    }

    void keysAsText()
    {
        QFETCH(QByteArray, pem);
        QFETCH(QByteArray, otherPem);
        QFETCH(int, signatureTlv);
        Lines lines;
        Key key;
        if (!Key::available()) {
            QVERIFY(!key.loadPrivateText(pem, "app.pem", QByteArray(), lines.log()));
            QCOMPARE(lines.lines, QStringList{QStringLiteral("Error!!!This build cannot sign: it has no OpenSSL!")});
            return;
        }
        QVERIFY(key.loadPrivateText(pem, "app.pem", QByteArray(), lines.log()));
        Options o;
        QVERIFY(Version::parse(QStringLiteral("1.0.0+7"), &o.version));
        o.headerSize = 0x40;
        o.padHeader = true;
        o.slotSize = 0x6000;
        o.confirm = true;
        QByteArray image;
        QVERIFY(makeImage(payloadOf(9000), "app.bin", o, &key, &image, lines.log()));
        QCOMPARE(image.size(), 0x6000);
        ImageInfo info;
        QVERIFY(readImage(image, "app.img", &info, lines.log()));
        QCOMPARE(int(info.imageSize), 9000);
        QVERIFY(info.find(quint16(signatureTlv)));
        QCOMPARE(info.find(TlvKeyHash)->value.size(), 32);
        QVERIFY(info.hasTrailer);
        QCOMPARE(int(info.imageOk), 1);
        QVERIFY(checkImage(image, "app.img", info, &key, nullptr, lines.log()));
        Key other;
        QVERIFY(other.loadPrivateText(otherPem, "other.pem", QByteArray(), lines.log()));
        QVERIFY(!checkImage(image, "app.img", info, &other, nullptr, lines.log()));
        QByteArray changed = image;
        changed[0x100] = char(changed.at(0x100) + 1);
        QVERIFY(!checkImage(changed, "app.img", info, &key, nullptr, lines.log()));
        // The signature put in from elsewhere is checked before anything is made.
        const TlvEntry *signature = info.find(quint16(signatureTlv));
        QByteArray again;
        QVERIFY(makeImageWithSignature(payloadOf(9000), "app.bin", o, key, signature->value.toBase64(), "app.sig", &again,
                                       lines.log()));
        QCOMPARE(again.left(int(info.signedSize())), image.left(int(info.signedSize())));
        QVERIFY(!makeImageWithSignature(payloadOf(9001), "app.bin", o, key, signature->value.toBase64(), "app.sig",
                                        &again, lines.log()));
        QCOMPARE(lines.refusals.last().kind, Refusal::Kind::McubootSignatureMismatch);
    }

    // A row of a merge made into a signed image where it lies: the other
    // rows' bytes and the fill as a merge without it gives them, the image
    // the same bytes as the row's payload signed alone (Ed25519 is
    // deterministic), at sizes around the merge's 1 MiB chunks, from raw data
    // and from a HEX file with a hole (erased in what is signed).
    void signedRow_data()
    {
        QTest::addColumn<int>("appSize");
        QTest::addColumn<bool>("hexWithHole");
        QTest::addColumn<bool>("pad");
        QTest::addColumn<bool>("withKey");
        QTest::newRow("small raw, padded") << 9000 << false << true << true;
        QTest::newRow("raw 1 MiB - 1 - header") << (1 << 20) - 1 - 0x200 << false << false << true;
        QTest::newRow("raw 1 MiB - header") << (1 << 20) - 0x200 << false << false << true;
        QTest::newRow("raw 1 MiB + 1") << (1 << 20) + 1 << false << true << true;
        QTest::newRow("hex with a hole") << 70000 << true << false << true;
        QTest::newRow("hash alone") << 5000 << false << true << false;
    }

    void signedRow()
    {
        QFETCH(int, appSize);
        QFETCH(bool, hexWithHole);
        QFETCH(bool, pad);
        QFETCH(bool, withKey);
        if (withKey && !Key::available())
            QSKIP("this build cannot sign");
        const QByteArray boot = payloadOf(3000).toHex().left(3000); // text bytes, unlike the app's
        const QByteArray app = payloadOf(appSize);
        write(QStringLiteral("boot.bin"), boot);
        QByteArray payload = app;
        if (hexWithHole) {
            // Two records' runs with 0x100 bytes between them, written here
            // from the format's description.
            const int hole = 0x100, first = (appSize / 2) & ~15;
            payload = app.left(first) + QByteArray(hole, '\xFF') + app.mid(first + hole);
            QByteArray text;
            quint32 upper = 0xFFFFFFFF;
            for (int at = 0; at < appSize; at += 16) {
                if (at >= first && at < first + hole)
                    continue;
                const quint32 address = quint32(0x10000 + at);
                if (address >> 16 != upper) {
                    upper = address >> 16;
                    QByteArray r = QByteArray::fromHex("02000004") + char(upper >> 8) + char(upper);
                    quint8 sum = 0;
                    for (char c : r)
                        sum = quint8(sum + quint8(c));
                    text += ':' + (r + char(-sum)).toHex().toUpper() + '\n';
                }
                const QByteArray data = app.mid(at, 16);
                QByteArray r;
                r += char(data.size());
                r += char(address >> 8);
                r += char(address);
                r += char(0);
                r += data;
                quint8 sum = 0;
                for (char c : r)
                    sum = quint8(sum + quint8(c));
                text += ':' + (r + char(-sum)).toHex().toUpper() + '\n';
            }
            text += ":00000001FF\n";
            write(QStringLiteral("app.hex"), text);
            QCOMPARE(first % 16, 0); // the hole lies between whole records
        } else {
            write(QStringLiteral("app.bin"), app);
        }
        write(QStringLiteral("app.pem"), QByteArray(ed25519Pem));

        auto request = std::make_shared<Request>();
        request->address = 0xC000;
        request->options.headerSize = 0x200;
        request->options.padHeader = true;
        request->options.pad = pad;
        request->options.confirm = pad;
        QVERIFY(Version::parse(QStringLiteral("1.2.3+4"), &request->options.version));
        if (withKey)
            request->keyFile = path(QStringLiteral("app.pem"));
        const qint64 slot = 0x200000;
        Options alone = request->options;
        alone.slotSize = slot;
        Lines lines;
        QByteArray expected;
        Key key;
        if (withKey)
            QVERIFY(key.loadPrivateText(QByteArray(ed25519Pem), "app.pem", QByteArray(), lines.log()));
        QVERIFY(makeImage(payload, "app", alone, withKey ? &key : nullptr, &expected, lines.log()));

        MergeOptions o;
        o.base = 0;
        o.detectInputs = true;
        o.mcuboot = request;
        MergeRow bootRow{true, path(QStringLiteral("boot.bin")), MergeAddress::at(0), 0};
        MergeRow appRow{true, path(hexWithHole ? QStringLiteral("app.hex") : QStringLiteral("app.bin")),
                        MergeAddress::at(0xC000), slot};
        const QString out = path(QStringLiteral("factory.bin"));
        QStringList log;
        MergeJob job({bootRow, appRow}, out, [&log](const QString &line) { log << line; }, o);
        QVERIFY2(job.check() && job.write(), qPrintable(log.join(QLatin1Char('\n'))));
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray image = written.readAll();
        QCOMPARE(image.size(), 0xC000 + expected.size());
        QCOMPARE(image.left(boot.size()), boot);
        QCOMPARE(image.mid(boot.size(), 0xC000 - boot.size()), QByteArray(0xC000 - boot.size(), '\xFF'));
        QVERIFY(image.mid(0xC000) == expected);
        if (pad)
            QCOMPARE(expected.size(), int(slot));
        // The image read back holds its hash, and its signature by the key.
        ImageInfo info;
        QVERIFY(readImage(image.mid(0xC000), "factory", &info, lines.log()));
        QCOMPARE(qint64(info.imageSize), qint64(payload.size()));
        QVERIFY(checkImage(image.mid(0xC000), "factory", info, withKey ? &key : nullptr, nullptr, lines.log()));
        if (withKey && needTools(false)) {
            const QJsonObject seen = oracle(image.mid(0xC000), QString());
            QVERIFY(!seen.isEmpty());
        }
    }

    // A signed row that does not fit its slot with its TLVs and trailer is
    // refused with one line, and nothing is written.
    void signedRowTooLarge()
    {
        if (!Key::available())
            QSKIP("this build cannot sign");
        write(QStringLiteral("app.bin"), payloadOf(0x1000));
        write(QStringLiteral("app.pem"), QByteArray(ed25519Pem));
        auto request = std::make_shared<Request>();
        request->address = 0x2000;
        request->options.headerSize = 0x200;
        request->options.padHeader = true;
        request->options.pad = true;
        request->keyFile = path(QStringLiteral("app.pem"));
        MergeOptions o;
        o.detectInputs = true;
        o.mcuboot = request;
        const QString out = path(QStringLiteral("toolarge.bin"));
        QFile::remove(out);
        QStringList log;
        MergeJob job({MergeRow{true, path(QStringLiteral("app.bin")), MergeAddress::at(0x2000), 0x1100}}, out,
                     [&log](const QString &line) { log << line; }, o);
        QVERIFY(!job.check());
        QVERIFY(job.refusal());
        QCOMPARE(job.refusal()->kind, Refusal::Kind::McubootSlotTooSmall);
        QVERIFY(!job.write());
        QCOMPARE(log.filter(QStringLiteral("Error!!!")).size(), 1);
        QVERIFY(!QFile::exists(out));
    }

    // A build without OpenSSL still makes and checks hashed images, and says
    // in one line that it cannot sign, check a signature or hash with SHA-384.
    void withoutOpenSsl()
    {
        if (Key::available())
            QSKIP("this build has OpenSSL");
        Lines lines;
        Key key;
        QVERIFY(!key.loadPrivate(QStringLiteral("app.pem"), QByteArray(), lines.log()));
        QVERIFY(!key.loadPublic(QStringLiteral("app.pub"), lines.log()));
        Options o;
        o.headerSize = 0x20;
        o.padHeader = true;
        o.sha = HashKind::Sha384;
        QByteArray image;
        QVERIFY(!makeImage(payloadOf(100), "app.bin", o, nullptr, &image, lines.log()));
        QCOMPARE(lines.lines, (QStringList{QStringLiteral("Error!!!This build cannot sign: it has no OpenSSL!"),
                                           QStringLiteral("Error!!!This build cannot check signatures: it has no OpenSSL!"),
                                           QStringLiteral("Error!!!This build cannot sign: it has no OpenSSL!")}));
        for (const Refusal &r : lines.refusals)
            QCOMPARE(r.kind, Refusal::Kind::McubootNoOpenSsl);
        o.sha = HashKind::Auto;
        QVERIFY(makeImage(payloadOf(100), "app.bin", o, nullptr, &image, lines.log()));
        ImageInfo info;
        QVERIFY(readImage(image, "app.img", &info, lines.log()));
        QVERIFY(checkImage(image, "app.img", info, nullptr, nullptr, lines.log()));
    }

    // Damaged images: each refused with a reason, none read past its end.
    void damaged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << "empty" << "MCUboot header";
        QTest::newRow("bad magic") << "magic" << "MCUboot header";
        QTest::newRow("header size 0") << "hsize0" << "below 32";
        QTest::newRow("image past the end") << "isize" << "past the file's end";
        QTest::newRow("cut in the TLV area") << "cut" << "does not fit";
        QTest::newRow("protected size off by 4") << "psize" << "not the";
        QTest::newRow("TLV longer than its area") << "tlvlen" << "runs past its area";
        QTest::newRow("no TLV info") << "info" << "no TLV area info";
    }

    void damaged()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        Options o;
        o.headerSize = 0x20;
        o.padHeader = true;
        QVERIFY(parseSecurityCounter(QStringLiteral("3"), &o));
        Lines lines;
        QByteArray image;
        QVERIFY(makeImage(payloadOf(64), "app.bin", o, nullptr, &image, lines.log()));
        const int prot = 0x20 + 64;
        const int tlv = prot + 12;
        if (change == QLatin1String("empty"))
            image.clear();
        else if (change == QLatin1String("magic"))
            image[0] = '\0';
        else if (change == QLatin1String("hsize0"))
            image[8] = image[9] = '\0';
        else if (change == QLatin1String("isize"))
            image[14] = '\x01';
        else if (change == QLatin1String("cut"))
            image.chop(1);
        else if (change == QLatin1String("psize"))
            image[10] = char(16);
        else if (change == QLatin1String("tlvlen"))
            image[tlv + 4 + 2] = char(33);
        else if (change == QLatin1String("info"))
            image[tlv] = '\0';
        ImageInfo info;
        QVERIFY(!readImage(image, "app.img", &info, lines.log()));
        QCOMPARE(lines.refusals.last().kind, Refusal::Kind::CannotRead);
        QVERIFY2(lines.lines.last().contains(reason), qPrintable(lines.lines.last()));
    }
};

QTEST_GUILESS_MAIN(TestMcuboot)
#include "tst_mcuboot.moc"
