// MergeFileCli's MCUboot images, run as a build script runs it: sign, a
// merge with --mcuboot, info and verify --key. What it writes is read back
// by tools nobody here wrote (srec_cat for Intel HEX) and by a Python reader
// written from MCUboot's description of its header, TLV areas and trailer,
// which checks the hash with hashlib and the signature with the cryptography
// package; keys come from the openssl program. A reader in C++ of the same
// description (SHA-256 by QCryptographicHash) and a key written here as text
// let some rows run where none of those tools is, Windows under Wine
// included. Rows that need a missing tool skip; a build without OpenSSL is
// held to its one-line refusal instead.

#include "CliRunner.h"
#include "Files.h"
#include "Records.h"
#include "mcuboot/McubootImage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {

// The reader, signer and flat-image maker in Python, from the formats'
// descriptions only.
const char oracleScript[] = R"PY(
import base64, hashlib, json, struct, sys

def crypto():
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
    return hashes, serialization, ec, padding, rsa, utils

def load_key(path, private=False):
    hashes, serialization, ec, padding, rsa, utils = crypto()
    data = open(path, 'rb').read()
    if b'PRIVATE' in data:
        key = serialization.load_pem_private_key(data, None)
        return key if private else key.public_key()
    return serialization.load_pem_public_key(data)

def public_der(pub):
    hashes, serialization, ec, padding, rsa, utils = crypto()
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

def read(img, pubpath):
    magic, load, hsize, psize, isize, flags, major, minor, rev, build, pad = struct.unpack_from('<IIHHIIBBHII', img, 0)
    assert magic == 0x96f3b83d and pad == 0
    off = hsize + isize
    prot = []
    if psize:
        tot, prot = area(img, off, 0x6908)
        assert tot == psize
        off += tot
    tot, tlvs = area(img, off, 0x6907)
    r = dict(load=load, hsize=hsize, psize=psize, isize=isize, flags=flags, version=[major, minor, rev, build],
             end=off + tot, tlvs=[[t, len(v), True] for t, v in prot] + [[t, len(v), False] for t, v in tlvs])
    found = dict(tlvs)
    name = 'sha384' if 0x11 in found else 'sha256'
    digest = hashlib.new(name, img[:hsize + isize + psize]).digest()
    assert found[0x10 if name == 'sha256' else 0x11] == digest, 'hash'
    r['hash'] = name
    if pubpath:
        hashes, serialization, ec, padding, rsa, utils = crypto()
        pub = load_key(pubpath)
        der = public_der(pub)
        if 0x01 in found:
            assert found[0x01] == hashlib.new(name, der).digest(), 'key hash'
        else:
            assert found[0x02] == der, 'public key'
        if isinstance(pub, ec.EllipticCurvePublicKey):
            h = hashes.SHA384() if name == 'sha384' else hashes.SHA256()
            pub.verify(found[0x22], digest, ec.ECDSA(utils.Prehashed(h)))
            r['sig'] = 'ecdsa-%d' % pub.curve.key_size
        elif isinstance(pub, rsa.RSAPublicKey):
            sig = found[0x20] if pub.key_size == 2048 else found[0x23]
            pub.verify(sig, digest, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
                       utils.Prehashed(hashes.SHA256()))
            r['sig'] = 'rsa-%d' % pub.key_size
        else:
            pub.verify(found[0x24], digest)
            r['sig'] = 'ed25519'
    # The trailer of a slot whose largest alignment is 8: the magic in the
    # last 16 bytes, image-ok 8 bytes before it.
    r['magic'] = img[-16:].hex()
    r['imageOk'] = img[-24]
    return r

def sign(keypath, vector, kind):
    hashes, serialization, ec, padding, rsa, utils = crypto()
    key = load_key(keypath, True)
    digest = hashlib.sha256(vector).digest() if kind == 'payload' else vector
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return key.sign(digest, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
    return key.sign(digest)

def flat_uf2(data):
    # 512-byte blocks: magics, flags, address, size, data at 32, end magic.
    out = {}
    for at in range(0, len(data), 512):
        b = data[at:at + 512]
        m0, m1, flags, addr, size = struct.unpack_from('<IIIII', b, 0)
        assert m0 == 0x0A324655 and m1 == 0x9E5D5157 and struct.unpack_from('<I', b, 508)[0] == 0x0AB16F30
        if flags & 1:
            continue
        for i in range(size):
            out[addr + i] = b[32 + i]
    return out

mode = sys.argv[1]
if mode == 'read':
    print(json.dumps(read(open(sys.argv[2], 'rb').read(), sys.argv[3] if len(sys.argv) > 3 else None)))
elif mode == 'sign':
    vector = open(sys.argv[3], 'rb').read()
    open(sys.argv[5], 'w').write(base64.b64encode(sign(sys.argv[2], vector, sys.argv[4])).decode() + '\n')
elif mode == 'uf2':
    got = flat_uf2(open(sys.argv[2], 'rb').read())
    lo, hi = int(sys.argv[3], 16), int(sys.argv[4], 16)
    hi = min(hi, max(got) + 1)
    open(sys.argv[5], 'wb').write(bytes(got.get(a, 0xFF) for a in range(lo, hi)))
)PY";

// Keys written here, for the rows that run where no tool makes one.
const char textKey[] = "-----BEGIN PRIVATE KEY-----\n"
                       "MC4CAQAwBQYDK2VwBCIEIIledrcswHvByxIh3N6eUeb5Bm4yZ1HGGrsRqg9Jp5Gd\n"
                       "-----END PRIVATE KEY-----\n";
const char textPublic[] = "-----BEGIN PUBLIC KEY-----\n"
                          "MCowBQYDK2VwAyEAzJzMPhQUvRyki0oHYs0/EpyWJnCIw/j6o97tWkTRO8Q=\n"
                          "-----END PUBLIC KEY-----\n";
const char otherPublic[] = "-----BEGIN PUBLIC KEY-----\n"
                           "MCowBQYDK2VwAyEAX6j7VTSigQV0ijH/4rV6t7X1BG7juyymI68ZP7Idi0k=\n"
                           "-----END PUBLIC KEY-----\n";

// MCUboot's trailer magic where the largest alignment is 8.
const QByteArray trailerMagic = QByteArray::fromHex("77c295f360d2ef7f3552500f2cb67980");

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

QByteArray application(int size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 29 + i / 253) & 0xFF);
    return bytes;
}

quint32 le(const QByteArray &b, int at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | quint8(b.at(at + i));
    return v;
}

// An Intel HEX file of bytes at address, 32-bit addresses, as the format
// describes it.
QByteArray intelHex(quint32 address, const QByteArray &bytes)
{
    QByteArray text;
    quint32 upper = 0xFFFFFFFFu;
    for (int at = 0; at < bytes.size(); at += 16) {
        const quint32 a = address + quint32(at);
        if (a >> 16 != upper) {
            upper = a >> 16;
            text += hexRecord(4, 0, QByteArray(1, char(upper >> 8)) + char(upper));
        }
        text += hexRecord(0, int(a & 0xFFFF), bytes.mid(at, 16));
    }
    return text + hexRecord(1, 0, QByteArray());
}

// What the C++ reader finds of an image, from MCUboot's description: the
// header's fields, the TLVs, whether the SHA-256 TLV is the hash of what it
// covers and the key-hash TLV the SHA-256 of the public key's DER.
struct Read
{
    bool ok = false;
    QString problem;
    int headerSize = 0;
    quint32 imageSize = 0;
    int protectedSize = 0;
    quint32 flags = 0;
    QVector<int> version;
    QVector<QPair<int, int>> tlvs; // type, length
    qint64 end = 0;
    bool hashHolds = false;
    QByteArray keyHash;
};

Read readImage(const QByteArray &img)
{
    Read r;
    if (img.size() < 32 || le(img, 0, 4) != 0x96F3B83Du) {
        r.problem = QStringLiteral("no magic");
        return r;
    }
    r.headerSize = int(le(img, 8, 2));
    r.protectedSize = int(le(img, 10, 2));
    r.imageSize = le(img, 12, 4);
    r.flags = le(img, 16, 4);
    r.version = {int(le(img, 20, 1)), int(le(img, 21, 1)), int(le(img, 22, 2)), int(le(img, 24, 4))};
    qint64 at = r.headerSize + qint64(r.imageSize);
    QByteArray sha;
    for (const quint32 magic : {0x6908u, 0x6907u}) {
        if (magic == 0x6908u && r.protectedSize == 0)
            continue;
        if (at + 4 > img.size() || le(img, int(at), 2) != magic) {
            r.problem = QStringLiteral("TLV area %1 not at %2").arg(magic, 0, 16).arg(at);
            return r;
        }
        const qint64 end = at + le(img, int(at) + 2, 2);
        for (qint64 p = at + 4; p < end;) {
            const int type = int(le(img, int(p), 2));
            const int length = int(le(img, int(p) + 2, 2));
            r.tlvs.append({type, length});
            if (type == 0x10)
                sha = img.mid(int(p) + 4, length);
            if (type == 0x01)
                r.keyHash = img.mid(int(p) + 4, length);
            p += 4 + length;
        }
        at = end;
    }
    r.end = at;
    const QByteArray covered = img.left(r.headerSize + int(r.imageSize) + r.protectedSize);
    r.hashHolds = sha == QCryptographicHash::hash(covered, QCryptographicHash::Sha256);
    r.ok = true;
    return r;
}

// The DER of a PEM public key: its base64 body.
QByteArray derOf(const char *pem)
{
    QByteArray body;
    for (const QByteArray &line : QByteArray(pem).split('\n')) {
        if (!line.startsWith("-----"))
            body += line;
    }
    return QByteArray::fromBase64(body);
}

// The lines a refused run gives: the log's Error!!! lines.
QStringList errorLines(const Run &run)
{
    QStringList lines;
    for (const QString &line : run.out + run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("Error!!!")))
            lines << line;
    }
    return lines;
}

} // namespace

class tst_McubootCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signedImages_data();
    void signedImages();
    void factoryImage_data();
    void factoryImage();
    void refusals_data();
    void refusals();
    void signedElsewhere_data();
    void signedElsewhere();
    void infoShowsTheImage_data();
    void infoShowsTheImage();
    void verifyWithKey_data();
    void verifyWithKey();

private:
    QTemporaryDir keyDir;
    QScopedPointer<CurrentTempDir> dir;
    QString python;
    bool hasCryptography = false;
    bool madeKeys = false;

    QString key(const QString &name) const { return keyDir.filePath(name + QStringLiteral(".pem")); }
    QString publicKey(const QString &name) const { return keyDir.filePath(name + QStringLiteral(".pub")); }
    bool signs() const { return Mcuboot::Key::available(); }

    // The Python reader's view of an image, or empty where it refuses it.
    QJsonObject oracle(const QString &image, const QString &pub = QString())
    {
        QStringList args{keyDir.filePath(QStringLiteral("oracle.py")), QStringLiteral("read"), image};
        if (!pub.isEmpty())
            args << pub;
        int code = -1;
        const QByteArray out = runTool(python, args, &code);
        return code == 0 ? QJsonDocument::fromJson(out).object() : QJsonObject();
    }

    // An output's bytes from..to, read back by a tool nobody here wrote:
    // srec_cat for Intel HEX, the Python reader for UF2; a flat image as it
    // is, its first byte at base.
    bool readBack(const QString &file, qint64 from, qint64 to, QByteArray *bytes, qint64 base = 0)
    {
        int code = -1;
        if (file.endsWith(QLatin1String(".hex"))) {
            if (tool("srec_cat").isEmpty())
                return false;
            runTool(tool("srec_cat"), {file, "-intel", "-crop", QString::number(from), QString::number(to), "-offset",
                                       QStringLiteral("-%1").arg(from), "-o", "flat.out", "-binary"},
                    &code);
        } else if (file.endsWith(QLatin1String(".uf2"))) {
            if (python.isEmpty())
                return false;
            runTool(python, {keyDir.filePath(QStringLiteral("oracle.py")), "uf2", file, QString::number(from, 16),
                             QString::number(to, 16), "flat.out"},
                    &code);
        } else {
            *bytes = readFile(file).mid(int(from - base), int(to - from));
            return true;
        }
        *bytes = readFile(QStringLiteral("flat.out"));
        return code == 0;
    }
};

void tst_McubootCli::initTestCase()
{
    QVERIFY(keyDir.isValid());
    const auto write = [this](const QString &name, const QByteArray &text) { QVERIFY(writeFile(keyDir.filePath(name), text)); };
    write(QStringLiteral("text.pem"), textKey);
    write(QStringLiteral("text.pub"), textPublic);
    write(QStringLiteral("other.pub"), otherPublic);
    write(QStringLiteral("oracle.py"), oracleScript);
    python = tool("python3");
    if (!python.isEmpty()) {
        int code = -1;
        runTool(python, {"-c", "import cryptography"}, &code);
        hasCryptography = code == 0;
    }
    const QString openssl = tool("openssl");
    if (openssl.isEmpty())
        return;
    const QStringList gen{"genpkey", "-algorithm"};
    const QVector<QPair<QString, QStringList>> made{
        {"p256", gen + QStringList{"EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
        {"ed25519", gen + QStringList{"ed25519"}},
        {"rsa2048", gen + QStringList{"RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
        {"rsa1024", gen + QStringList{"RSA", "-pkeyopt", "rsa_keygen_bits:1024"}},
        {"p256enc", gen + QStringList{"EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-256-cbc", "-pass", "pass:secret"}},
    };
    for (const auto &k : made) {
        int code = -1;
        runTool(openssl, k.second + QStringList{"-out", key(k.first)}, &code);
        QCOMPARE(code, 0);
        if (k.first != QLatin1String("p256enc")) {
            runTool(openssl, {"pkey", "-in", key(k.first), "-pubout", "-out", publicKey(k.first)}, &code);
            QCOMPARE(code, 0);
        }
    }
    madeKeys = true;
}

void tst_McubootCli::init()
{
    dir.reset(new CurrentTempDir);
    QVERIFY(dir->isValid());
}

void tst_McubootCli::cleanup()
{
    dir.reset();
}

void tst_McubootCli::signedImages_data()
{
    QTest::addColumn<QString>("kind");   // the key: text (written here), or one openssl made
    QTest::addColumn<QString>("input");  // bin, or hex at 0x08020000
    QTest::addColumn<QString>("output"); // its name tells the format
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("address"); // where the image lies
    QTest::addColumn<int>("slot");       // padded to it; 0: not padded
    QTest::addColumn<bool>("confirm");

    QTest::newRow("Ed25519 as text, bin") << "text" << "bin" << "app.signed.bin"
                                          << QStringList{"--header-size", "512", "--pad-header"} << qint64(0) << 0 << false;
    QTest::newRow("Ed25519 as text, padded, confirmed")
        << "text" << "bin" << "app.signed.bin"
        << QStringList{"-H", "0x200", "--pad-header", "-S", "0x8000", "--pad", "--confirm"} << qint64(0) << 0x8000 << true;
    QTest::newRow("Ed25519 as text, hex at --base")
        << "text" << "bin" << "app.hex" << QStringList{"--header-size", "0x200", "--pad-header", "--base", "800C000"}
        << qint64(0x0800C000) << 0 << false;
    QTest::newRow("Ed25519, hex input at its own address, hex")
        << "ed25519" << "hex" << "app.signed.hex" << QStringList{"--header-size", "512", "--pad-header"}
        << qint64(0x08020000) << 0 << false;
    QTest::newRow("Ed25519, full key, padded for a test")
        << "ed25519" << "bin" << "app.signed.bin"
        << QStringList{"--header-size", "512", "--pad-header", "--public-key-format", "full", "--slot-size", "16384", "--test"}
        << qint64(0) << 16384 << false;
    QTest::newRow("P-256, bin") << "p256" << "bin" << "app.signed.bin" << QStringList{"-H", "512", "--pad-header"}
                                << qint64(0) << 0 << false;
    QTest::newRow("P-256, hex input, hex, padded")
        << "p256" << "hex" << "out.hex" << QStringList{"-H", "512", "--pad-header", "-S", "0x8000", "--pad"}
        << qint64(0x08020000) << 0x8000 << false;
    QTest::newRow("P-256, uf2") << "p256" << "bin" << "app.uf2"
                                << QStringList{"-H", "512", "--pad-header", "--base", "10000"} << qint64(0x10000) << 0 << false;
    QTest::newRow("RSA-2048, header room of 1024") << "rsa2048" << "bin" << "app.signed.bin"
                                                              << QStringList{"-H", "1024", "--pad-header"} << qint64(0) << 0
                                                              << false;
}

// Each image holds the header the description gives, the application after
// the header's room, the TLVs in their order, a hash that holds (our reader
// and hashlib) and a signature that holds (cryptography); padded, the
// trailer's magic ends the slot, image-ok set only when confirmed.
void tst_McubootCli::signedImages()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QStringList, args);
    QFETCH(qint64, address);
    QFETCH(int, slot);
    QFETCH(bool, confirm);
    if (kind != QLatin1String("text") && !madeKeys)
        QSKIP("openssl is not installed: no key of this kind");

    const QByteArray app = application(3000);
    const QString in = QStringLiteral("app.") + input;
    QVERIFY(writeFile(in, input == QLatin1String("hex") ? intelHex(0x08020000, app) : app));
    const Run run = runCli(QStringList{"sign", "-k", key(kind), "--version", "1.2.3+4"} + args + QStringList{"-o", output, in});
    if (!signs()) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(errorLines(run).size(), 1);
        QVERIFY(!QFile::exists(output));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    QByteArray image;
    const qint64 length = slot ? slot : 0x100000;
    if (!readBack(output, address, address + length, &image))
        QSKIP("no tool here reads this output back");

    const Read r = readImage(image);
    QVERIFY2(r.ok, qPrintable(r.problem));
    QCOMPARE(r.headerSize, args.contains(QStringLiteral("1024")) ? 1024 : 512);
    QCOMPARE(r.imageSize, quint32(app.size()));
    QCOMPARE(r.version, (QVector<int>{1, 2, 3, 4}));
    QVERIFY(r.hashHolds);
    QCOMPARE(image.mid(r.headerSize, app.size()), app);
    QCOMPARE(image.mid(32, r.headerSize - 32), QByteArray(r.headerSize - 32, '\0'));
    if (kind == QLatin1String("text"))
        QCOMPARE(r.keyHash, QCryptographicHash::hash(derOf(textPublic), QCryptographicHash::Sha256));
    if (slot) {
        QCOMPARE(image.size(), slot);
        QCOMPARE(image.right(16), trailerMagic);
        QCOMPARE(quint8(image.at(slot - 24)), quint8(confirm ? 0x01 : 0xFF));
        QCOMPARE(image.mid(int(r.end), slot - 1000 - int(r.end)), QByteArray(slot - 1000 - int(r.end), char(0xFF)));
    } else {
        // UF2 blocks end in fill up to their whole length.
        QVERIFY(image.size() >= r.end);
        QCOMPARE(image.mid(int(r.end)), QByteArray(image.size() - int(r.end), char(0xFF)));
        image.truncate(int(r.end));
    }

    if (python.isEmpty() || !hasCryptography)
        return; // what runs everywhere ends here
    QVERIFY(writeFile(QStringLiteral("image.read"), image));
    const QJsonObject o = oracle(QStringLiteral("image.read"), publicKey(kind));
    QVERIFY2(!o.isEmpty(), "the Python reader refused the image or its signature");
    QCOMPARE(o.value("end").toInt(), int(r.end));
    const QString sig = kind == QLatin1String("p256") ? "ecdsa-256" : kind == QLatin1String("rsa2048") ? "rsa-2048" : "ed25519";
    QCOMPARE(o.value("sig").toString(), sig);
    const QJsonArray tlvs = o.value("tlvs").toArray();
    QCOMPARE(tlvs.size(), r.tlvs.size());
    QCOMPARE(tlvs.at(0).toArray().at(0).toInt(), 0x10);
    QCOMPARE(tlvs.at(1).toArray().at(0).toInt(), args.contains(QStringLiteral("full")) ? 0x02 : 0x01);
}

void tst_McubootCli::factoryImage_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("pad");

    QTest::newRow("hex") << "factory.hex" << false;
    QTest::newRow("hex, padded with the trailer") << "factory.hex" << true;
    QTest::newRow("uf2, padded with the trailer") << "factory.uf2" << true;
    QTest::newRow("bin, padded with the trailer") << "factory.bin" << true;
}

// One command makes the factory image: the boot loader's bytes at 0, the
// application signed at 0xC000 with its slot from the row, read back and
// checked; --layout shows the image's parts.
void tst_McubootCli::factoryImage()
{
    QFETCH(QString, output);
    QFETCH(bool, pad);

    const QByteArray boot = application(0x3000, 7);
    const QByteArray app = application(20000, 3);
    QVERIFY(writeFile(QStringLiteral("mcuboot.bin"), boot));
    QVERIFY(writeFile(QStringLiteral("app.bin"), app));
    QStringList args{"--base", "0", "--mcuboot", "C000", "--key", key("text"), "--image-version", "1.2.3",
                     "--header-size", "200", "--pad-header", "--layout"};
    if (pad)
        args << "--pad";
    const Run run = runCli(args + QStringList{"-o", output, "0", "mcuboot.bin", "C000:74000", "app.bin"});
    if (!signs()) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(errorLines(run).size(), 1);
        QVERIFY(!QFile::exists(output));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    const QString shown = run.out.join(QLatin1Char('\n'));
    QVERIFY2(shown.contains(QLatin1String("MCUboot image, version 1.2.3+0")), qPrintable(shown));
    QVERIFY(shown.contains(QLatin1String("header      0x0000c000 - 0x0000c200 (512 bytes)")));
    QVERIFY(shown.contains(QLatin1String("application 0x0000c200 - 0x00011020 (20000 bytes)")));
    QVERIFY(shown.contains(QLatin1String("IMAGE_TLV_SHA256")));
    QVERIFY(shown.contains(QLatin1String("IMAGE_TLV_ED25519")));

    QByteArray bytes;
    if (!readBack(output, 0, boot.size(), &bytes))
        QSKIP("no tool here reads this output back");
    QCOMPARE(bytes, boot);
    QByteArray image;
    QVERIFY(readBack(output, 0xC000, 0xC000 + 0x74000, &image));
    const Read r = readImage(image.left(pad ? image.size() : 0x10000));
    QVERIFY2(r.ok, qPrintable(r.problem));
    QVERIFY(r.hashHolds);
    QCOMPARE(r.version, (QVector<int>{1, 2, 3, 0}));
    QCOMPARE(image.mid(0x200, app.size()), app);
    if (pad) {
        QCOMPARE(image.size(), 0x74000);
        QCOMPARE(image.right(16), trailerMagic);
    } else {
        QCOMPARE(qint64(image.size()), r.end);
    }
    if (python.isEmpty() || !hasCryptography)
        return;
    QVERIFY(writeFile(QStringLiteral("image.read"), image));
    QVERIFY2(!oracle(QStringLiteral("image.read"), publicKey("text")).isEmpty(), "the Python reader refused the image");
}

void tst_McubootCli::refusals_data()
{
    QTest::addColumn<QStringList>("args"); // KEY:name is that key's file
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");     // in the one line: the Error!!! line, or the usage line
    QTest::addColumn<bool>("needsKeys");   // made by openssl
    QTest::addColumn<bool>("needsSigning"); // what it says needs a build that signs

    const QStringList sign{"sign", "-H", "512", "--pad-header", "-o", "out.bin"};
    const QStringList merge{"--header-size", "200", "--pad-header", "-o", "out.bin", "1000", "app.bin"};
    QTest::newRow("RSA-1024 key") << QStringList{"sign", "-k", "KEY:rsa1024", "-H", "512", "--pad-header", "-o", "out.bin", "app.bin"}
                                  << 1 << "a key of a kind MCUboot does not take" << true << true;
    QTest::newRow("encrypted key") << QStringList{"sign", "-k", "KEY:p256enc", "-H", "512", "--pad-header", "-o", "out.bin", "app.bin"}
                                   << 1 << "is encrypted" << true << true;
    QTest::newRow("image past its slot") << sign + QStringList{"-k", "KEY:text", "-S", "0xC00", "app.bin"} << 1
                                         << "does not fit its slot of 3072 bytes" << false << true;
    QTest::newRow("slot in a merge too small")
        << QStringList{"--mcuboot", "1000", "-k", "KEY:text", "--header-size", "200", "--pad-header", "-o", "out.bin",
                       "1000:C00", "app.bin"}
        << 1 << "does not fit its slot" << false << true;
    QTest::newRow("header room not zeros") << QStringList{"sign", "-H", "512", "-o", "out.bin", "app.bin"} << 1
                                           << "give --pad-header" << false << false;
    QTest::newRow("--test with --confirm") << sign + QStringList{"-S", "0x8000", "--test", "--confirm", "app.bin"} << 1
                                           << "--test" << false << false;
    QTest::newRow("version out of range") << sign + QStringList{"--version", "1.256.0", "app.bin"} << 2
                                          << "--version 1.256.0: give MAJOR.MINOR.REVISION+BUILD" << false << false;
    QTest::newRow("image version out of range in a merge")
        << QStringList{"--mcuboot", "1000", "--image-version", "1.2.65536"} + merge << 2
        << "--image-version 1.2.65536" << false << false;
    QTest::newRow("no row at --mcuboot") << QStringList{"--mcuboot", "d000"} + merge << 2 << "--mcuboot D000: no row lies at D000"
                                         << false << false;
    QTest::newRow("a key without --mcuboot") << QStringList{"-k", "KEY:text"} + merge << 2
                                             << "--key needs --mcuboot ADDR" << false << false;
    QTest::newRow("no header size") << QStringList{"sign", "-k", "KEY:text", "-o", "out.bin", "app.bin"} << 2
                                    << "sign needs --header-size SIZE" << false << false;
    QTest::newRow("header size in sign is decimal") << QStringList{"sign", "-H", "2g", "-o", "out.bin", "app.bin"} << 2
                                                    << "--header-size 2g" << false << false;
    QTest::newRow("a tag of MCUboot's own") << sign + QStringList{"--custom-tlv", "0x10=1", "app.bin"} << 2
                                            << "custom tags lie from 0xA0 to 0xFFFE" << false << false;
    QTest::newRow("a custom TLV without its value") << sign + QStringList{"--custom-tlv", "0xA0", "app.bin"} << 2
                                                    << "give TAG=VALUE" << false << false;
    QTest::newRow("--fix-sig without its key") << sign + QStringList{"--fix-sig", "sig.b64", "app.bin"} << 2
                                               << "--fix-sig needs --fix-sig-pubkey" << false << false;
    QTest::newRow("--key and --fix-sig") << sign + QStringList{"-k", "KEY:text", "--fix-sig", "sig.b64", "--fix-sig-pubkey",
                                                               "KEY:text", "app.bin"}
                                         << 2 << "--key and --fix-sig do not go together" << false << false;
    QTest::newRow("verify with neither map nor key") << QStringList{"verify", "out.bin"} << 2 << "or --key KEY.pem"
                                                     << false << false;
    QTest::newRow("a missing key") << sign + QStringList{"-k", "missing.pem", "app.bin"} << 1 << "missing.pem" << false
                                   << true;
}

// Each refusal is one line, with its exit status, and the old output stays
// as it was.
void tst_McubootCli::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    QFETCH(bool, needsKeys);
    QFETCH(bool, needsSigning);
    if (needsKeys && !madeKeys)
        QSKIP("openssl is not installed: no key of this kind");

    QVERIFY(writeFile(QStringLiteral("app.bin"), application(3000)));
    QVERIFY(writeFile(QStringLiteral("out.bin"), "the old output"));
    for (QString &arg : args) {
        if (arg.startsWith(QLatin1String("KEY:")))
            arg = key(arg.mid(4));
    }
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, code);
    if (code == 2) {
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().startsWith(QLatin1String("MergeFileCli: ")) && lines.first().contains(says),
                 qPrintable(lines.first()));
        QVERIFY(run.out.isEmpty());
    } else {
        const QStringList lines = errorLines(run);
        QCOMPARE(lines.size(), 1);
        if (signs() || !needsSigning)
            QVERIFY2(lines.first().contains(says), qPrintable(lines.first()));
    }
    QCOMPARE(readFile(QStringLiteral("out.bin")), QByteArray("the old output"));
}

void tst_McubootCli::signedElsewhere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("vector");
    QTest::addColumn<QString>("output");

    QTest::newRow("Ed25519, the payload, bin") << "text" << "payload" << "app.signed.bin";
    QTest::newRow("Ed25519, the digest, hex") << "text" << "digest" << "app.signed.hex";
    QTest::newRow("P-256, the digest, bin") << "p256" << "digest" << "app.signed.bin";
    QTest::newRow("P-256, the payload, hex") << "p256" << "payload" << "app.signed.hex";
}

// What to sign goes out without a private key; Python signs it as a
// security module would; the signature put in is checked against its key,
// and another key's refused with the old output kept.
void tst_McubootCli::signedElsewhere()
{
    QFETCH(QString, kind);
    QFETCH(QString, vector);
    QFETCH(QString, output);
    if (kind != QLatin1String("text") && !madeKeys)
        QSKIP("openssl is not installed: no key of this kind");
    if (!signs() || python.isEmpty() || !hasCryptography)
        QSKIP("needs python3 with cryptography and a build with OpenSSL");

    const QByteArray app = application(5000, 5);
    QVERIFY(writeFile(QStringLiteral("app.bin"), app));
    const QStringList options{"--header-size", "0x100", "--pad-header", "--version", "2.0.1", "--security-counter", "auto",
                              "--custom-tlv", "0xB0=board"};
    // A P-256 key tells the hash; without one it is SHA-256 all the same.
    const QStringList pub = kind == QLatin1String("p256") ? QStringList{"--fix-sig-pubkey", publicKey(kind)} : QStringList();
    Run run = runCli(QStringList{"sign", "--vector-to-sign", vector} + options + pub + QStringList{"-o", "vector.out", "app.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    int code = -1;
    runTool(python, {keyDir.filePath("oracle.py"), "sign", key(kind), "vector.out", vector, "sig.b64"}, &code);
    QCOMPARE(code, 0);

    run = runCli(QStringList{"sign", "--fix-sig", "sig.b64", "--fix-sig-pubkey", publicKey(kind)} + options
                 + QStringList{"-o", output, "app.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    QByteArray image;
    if (!readBack(output, 0, 0x10000, &image))
        QSKIP("no tool here reads this output back");
    QVERIFY(writeFile(QStringLiteral("image.read"), image));
    const QJsonObject o = oracle(QStringLiteral("image.read"), publicKey(kind));
    QVERIFY2(!o.isEmpty(), "the Python reader refused the image or its signature");
    // The vector is what the image's hash covers, or that hash.
    const Read r = readImage(image);
    const QByteArray covered = image.left(r.headerSize + int(r.imageSize) + r.protectedSize);
    QCOMPARE(readFile(QStringLiteral("vector.out")),
             vector == QLatin1String("payload") ? covered : QCryptographicHash::hash(covered, QCryptographicHash::Sha256));

    // Another key's: refused before anything is written.
    QVERIFY(writeFile(QStringLiteral("kept.bin"), "the old output"));
    run = runCli(QStringList{"sign", "--fix-sig", "sig.b64", "--fix-sig-pubkey",
                             keyDir.filePath("other.pub")}
                 + options + QStringList{"-o", "kept.bin", "app.bin"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(errorLines(run).size(), 1);
    QCOMPARE(readFile(QStringLiteral("kept.bin")), QByteArray("the old output"));
}

void tst_McubootCli::infoShowsTheImage_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("changed"); // a byte of the application changed after

    QTest::newRow("bin") << "app.signed.bin" << false;
    QTest::newRow("bin, changed") << "app.signed.bin" << true;
    QTest::newRow("hex") << "app.signed.hex" << false;
}

// info finds the image in any format, names every TLV with its length and
// area as the reader finds them, and says whether the hash holds. Hash
// alone: no key, so a build without OpenSSL runs it too.
void tst_McubootCli::infoShowsTheImage()
{
    QFETCH(QString, output);
    QFETCH(bool, changed);

    QVERIFY(writeFile(QStringLiteral("app.bin"), application(4000)));
    Run run = runCli({"sign", "-H", "0x80", "--pad-header", "-v", "3.1.4+15", "-s", "7", "--custom-tlv", "0xA0=0x0102",
                      "--custom-tlv", "0x1234:board-7", "--base", "20000", "-o", output, "app.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    QByteArray image;
    if (!readBack(output, 0x20000, 0x30000, &image, 0x20000))
        QSKIP("no tool here reads this output back");
    if (changed) {
        QByteArray bytes = readFile(output);
        bytes[1000] = char(bytes.at(1000) ^ 0x40);
        QVERIFY(writeFile(output, bytes));
        image[1000] = bytes.at(1000);
    }
    const Read r = readImage(image);
    QVERIFY2(r.ok, qPrintable(r.problem));
    QCOMPARE(r.hashHolds, !changed);

    run = runCli({"info", "--json", "--base", "20000", output});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject info = QJsonDocument::fromJson(run.rawOut).array().at(0).toObject();
    const QJsonObject mcuboot = info.value("mcuboot").toObject();
    QVERIFY2(!mcuboot.isEmpty(), run.rawOut.constData());
    QCOMPARE(mcuboot.value("hashHolds").toBool(), !changed);
    const QJsonObject header = mcuboot.value("header").toObject();
    QCOMPARE(header.value("version").toString(), QStringLiteral("3.1.4+15"));
    QCOMPARE(header.value("headerSize").toInt(), 0x80);
    QCOMPARE(header.value("imageSize").toInt(), 4000);
    QCOMPARE(header.value("protectedTlvSize").toInt(), r.protectedSize);
    const QJsonArray tlvs = mcuboot.value("tlvs").toArray();
    QCOMPARE(tlvs.size(), r.tlvs.size());
    for (int k = 0; k < tlvs.size(); ++k) {
        const QJsonObject tlv = tlvs.at(k).toObject();
        QCOMPARE(tlv.value("type").toString().toInt(nullptr, 16), r.tlvs.at(k).first);
        QCOMPARE(tlv.value("length").toInt(), r.tlvs.at(k).second);
        QCOMPARE(tlv.value("protected").toBool(), k < 3); // counter and two custom
    }
    QCOMPARE(tlvs.at(0).toObject().value("name").toString(), QStringLiteral("IMAGE_TLV_SEC_CNT"));

    run = runCli({"info", "--base", "20000", output});
    QCOMPARE(run.exitCode, 0);
    const QString text = run.out.join(QLatin1Char('\n'));
    QVERIFY2(text.contains(QLatin1String("MCUboot image, version 3.1.4+15")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("IMAGE_TLV_SHA256, 32 bytes at 0x")));
    QVERIFY(text.contains(QLatin1String("CUSTOM_0x1234, 7 bytes at 0x")));
    QVERIFY(text.contains(changed ? QLatin1String("MCUboot hash does not hold") : QLatin1String("MCUboot hash holds")));

    // A file that is no image says nothing of MCUboot.
    run = runCli({"info", "--json", "app.bin"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QJsonDocument::fromJson(run.rawOut).array().at(0).toObject().contains("mcuboot"));
}

void tst_McubootCli::verifyWithKey_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("code");

    QTest::newRow("holds") << "holds" << 0;
    QTest::newRow("holds as hex") << "hex" << 0;
    QTest::newRow("a changed byte") << "changed" << 1;
    QTest::newRow("another key") << "other" << 1;
    QTest::newRow("not an image") << "plain" << 1;
    QTest::newRow("a missing key") << "missing" << 2;
    QTest::newRow("a missing image") << "no image" << 2;
    QTest::newRow("a merge's map, holds") << "map" << 0;
    QTest::newRow("a merge's map, a changed byte in the image") << "map changed" << 1;
}

// verify --key: 0 where hash, key and signature hold, 1 where one does not
// (a line each), 2 where the key or the image cannot be read. The key is
// written here; an Ed25519 image is checked in any build that signs, and a
// build that cannot is held to its one line.
void tst_McubootCli::verifyWithKey()
{
    QFETCH(QString, what);
    QFETCH(int, code);
    QVERIFY(writeFile(QStringLiteral("app.bin"), application(3000)));
    if (!signs()) {
        // A build without OpenSSL checks no signature: trouble, in one line.
        const Run run = runCli({"verify", "--key", keyDir.filePath("text.pub"), "app.bin"});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(errorLines(run).size(), 1);
        return;
    }
    QVERIFY(writeFile(QStringLiteral("boot.bin"), application(0x800, 9)));
    const bool map = what.startsWith(QLatin1String("map"));
    const QString image = what == QLatin1String("hex") ? QStringLiteral("app.signed.hex") : QStringLiteral("app.signed.bin");
    const QStringList options{"-k", key("text"), "--header-size", "200", "--pad-header"};
    Run run = map ? runCli(QStringList{"--mcuboot", "4000"} + options
                           + QStringList{"--map", "all.json", "-o", image, "1000", "boot.bin", "4000", "app.bin"})
                  : runCli(QStringList{"sign"} + options + QStringList{"-o", image, "app.bin"});
    if (!map && image.endsWith(QLatin1String(".bin"))) // sign's sizes are imgtool's: 200 is decimal there
        QVERIFY(run.exitCode == 0 && readImage(readFile(image)).headerSize == 200);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.join(QLatin1Char('\n')) + run.err));
    if (what.contains(QLatin1String("changed"))) {
        QByteArray bytes = readFile(image);
        const int at = map ? 0x3000 + 0x300 : 0x300;
        bytes[at] = char(bytes.at(at) ^ 0x01);
        QVERIFY(writeFile(image, bytes));
    }
    QString keyFile = keyDir.filePath("text.pub");
    if (what == QLatin1String("other"))
        keyFile = keyDir.filePath("other.pub");
    if (what == QLatin1String("missing"))
        keyFile = QStringLiteral("missing.pub");
    QString checked = image;
    if (what == QLatin1String("plain"))
        checked = QStringLiteral("app.bin");
    if (what == QLatin1String("no image"))
        checked = QStringLiteral("none.bin");
    run = runCli(map ? QStringList{"verify", "--map", "all.json", "--key", keyFile}
                     : QStringList{"verify", "--key", keyFile, checked});
    QCOMPARE(run.exitCode, code);
    const QStringList failing = run.out.filter(QStringLiteral("Does not hold: "));
    if (code == 0) {
        QVERIFY(failing.isEmpty());
        QVERIFY2(run.out.last().contains(QLatin1String(" holds all ")), qPrintable(run.out.last()));
        if (map) // the signed row's checks are among the map's
            QVERIFY(run.out.last().contains(QLatin1String("checks of all.json")));
    } else if (code == 1) {
        QVERIFY2(!failing.isEmpty(), qPrintable(run.out.join(QLatin1Char('\n'))));
        QVERIFY(run.out.last().contains(QLatin1String("checks do not hold")));
        if (map)
            QVERIFY(failing.join(QLatin1Char('\n')).contains(QLatin1String("file2 app.bin MCUboot")));
    } else {
        QCOMPARE(errorLines(run).size(), 1);
    }

    // With --json, every check is listed.
    if (code != 2) {
        run = runCli(map ? QStringList{"verify", "--json", "--map", "all.json", "--key", keyFile}
                         : QStringList{"verify", "--json", "--key", keyFile, checked});
        const QJsonObject result = QJsonDocument::fromJson(run.rawOut).object();
        QCOMPARE(result.value("holds").toBool(), code == 0);
        int mcuboot = 0;
        for (const QJsonValue &c : result.value("checks").toArray())
            mcuboot += c.toObject().value("what").toString().contains(QLatin1String("MCUboot")) ? 1 : 0;
        QVERIFY(mcuboot >= 1);
    }
}

QTEST_GUILESS_MAIN(tst_McubootCli)
#include "tst_mcubootcli.moc"
