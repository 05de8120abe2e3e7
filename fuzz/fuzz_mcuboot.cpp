// Any bytes as an MCUboot image: read or refused with a reason, never read
// past their end; what is read holds together (every TLV inside its area,
// the areas inside the bytes) and is checked, hash and signature against a
// key, without a crash. The same bytes as an application, with options taken
// from their first bytes, make an image that reads back to what was given
// and whose own check holds, or are refused in one line.

#include "FuzzSupport.h"
#include "mcuboot/McubootImage.h"

namespace {

const char publicPem[] = "-----BEGIN PUBLIC KEY-----\n"
                         "MCowBQYDK2VwAyEAUUGuh9OG3YAnKh+dMjGSrZfR59j86xAeiYp0tbYlAl8=\n"
                         "-----END PUBLIC KEY-----\n";
const char privatePem[] = "-----BEGIN PRIVATE KEY-----\n"
                          "MC4CAQAwBQYDK2VwBCIEIKIGE/AMdLrNPu6sOjJpsfW3i8BcQ2XzWmCWyUZ1TrtX\n"
                          "-----END PRIVATE KEY-----\n";

struct Keys
{
    Keys()
    {
        if (Mcuboot::Key::available()
            && (!publicKey.loadPublicText(publicPem, QStringLiteral("fuzz.pub"), Messages::Log())
                || !privateKey.loadPrivateText(privatePem, QStringLiteral("fuzz.pem"), QByteArray(), Messages::Log())))
            fault("the fuzz keys cannot be read");
    }
    Mcuboot::Key publicKey;
    Mcuboot::Key privateKey;
};

Keys &keys()
{
    static Keys k;
    return k;
}

// Every line a stage writes, one at most for a refusal.
struct Counted
{
    int lines = 0;
    Messages::Log log()
    {
        return Messages::Log([this](const QString &line) {
            if (!line.startsWith(QLatin1String("Error!!!")) || line.contains(QLatin1Char('\n')))
                fault("a refusal that is not one Error!!! line");
            ++lines;
        });
    }
};

void readAny(const QByteArray &bytes)
{
    Mcuboot::ImageInfo info;
    QString problem;
    if (!Mcuboot::readImage(bytes, &info, &problem)) {
        if (problem.isEmpty())
            fault("an image refused without a reason");
        return;
    }
    if (info.end > bytes.size() || info.signedSize() > info.end || info.headerSize < Mcuboot::headerBytes)
        fault("the areas read lie past the bytes");
    for (const Mcuboot::TlvEntry &t : info.tlvs) {
        if (t.offset < info.signedSize() - info.protectedTlvSize || t.offset + t.value.size() > info.end
            || bytes.mid(int(t.offset), t.value.size()) != t.value)
            fault("a TLV read is not the bytes at its place");
    }
    if (info.details().isEmpty())
        fault("an image read gave no details");
    Counted counted;
    QVector<Mcuboot::Check> checks;
    const bool holds = Mcuboot::checkImage(bytes, QStringLiteral("fuzz.img"), info,
                                           Mcuboot::Key::available() ? &keys().publicKey : nullptr, &checks, counted.log());
    if (holds == (counted.lines == 1) || counted.lines > 1)
        fault("a check that fails says so in one line, one that holds says nothing");
}

void makeAny(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 8192)
        return;
    Mcuboot::Options o;
    o.headerSize = 32 + data[0] % 4 * 32;
    o.padHeader = data[1] & 1;
    o.align = 1 << (data[1] >> 1 & 7); // 1 to 128: past 32 refused
    o.overwriteOnly = data[1] & 0x80;
    o.slotSize = data[2] & 1 ? 0 : 4096 + (data[3] << 6);
    o.pad = o.slotSize > 0 && (data[2] & 2);
    o.confirm = o.slotSize > 0 && (data[2] & 4);
    o.erasedValue = data[2] & 8 ? 0 : 0xFF;
    o.maxSectors = 1 + (data[3] & 0x3F);
    o.publicKeyFormat = data[2] & 0x10 ? Mcuboot::KeyFormat::Full : Mcuboot::KeyFormat::Hash;
    o.hasSecurityCounter = data[2] & 0x20;
    o.securityCounter = data[3];
    if (data[2] & 0x40)
        o.customTlvs.append({quint16(0xA0 + data[3]), QByteArray(reinterpret_cast<const char *>(data), int(size % 17))});
    const bool sign = Mcuboot::Key::available() && (data[2] & 0x80);
    const QByteArray payload(reinterpret_cast<const char *>(data) + 4, int(size - 4));
    Counted counted;
    QByteArray image;
    if (!Mcuboot::makeImage(payload, QStringLiteral("fuzz.bin"), o, sign ? &keys().privateKey : nullptr, &image,
                            counted.log())) {
        if (counted.lines != 1)
            fault("an image refused without one line");
        return;
    }
    if (counted.lines != 0)
        fault("an image made with a refusal");
    Mcuboot::ImageInfo info;
    QString problem;
    if (!Mcuboot::readImage(image, &info, &problem))
        fault("an image made cannot be read back");
    const QByteArray application = o.padHeader ? payload : payload.mid(o.headerSize);
    if (int(info.imageSize) != application.size() || image.mid(o.headerSize, application.size()) != application
        || info.headerSize != o.headerSize)
        fault("the image read back is not the application given");
    if (o.pads() != info.hasTrailer || (info.hasTrailer && (info.imageOk == 1) != o.confirm))
        fault("the trailer read back is not the one made");
    if (!Mcuboot::checkImage(image, QStringLiteral("fuzz.img"), info, sign ? &keys().publicKey : nullptr, nullptr,
                             counted.log()))
        fault("an image made does not pass its own check");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzProcess();
    readAny(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    makeAny(data, size);
    return 0;
}
