/*
 * Reads raw USB descriptors into structures and prints them as an indented listing.
 * each_descriptor() cuts a configuration into single descriptors by their length bytes;
 * interfaces() uses it to gather interfaces with their endpoints, and listing() uses it to print
 * in the order of the bytes. listing() also keeps track of the current interface, since a class
 * descriptor's meaning depends on it. Reads beyond a descriptor's end through word() and byte()
 * give 0, so a short descriptor still prints.
 */
#include "sim/world/usb_descriptors.h"

#include <cstdio>

namespace sim::usb {

namespace {

// Little-endian: the bytes 34 12 give 0x1234. Both bytes must be present, otherwise the result is
// 0.
uint16_t word(std::span<const uint8_t> d, size_t at) { return at + 1 < d.size() ? d[at] | d[at + 1] << 8 : 0; }
uint8_t byte(std::span<const uint8_t> d, size_t at) { return at < d.size() ? d[at] : 0; }

// Walks a configuration's descriptors, stopping at a malformed length.
template <typename F>
void each_descriptor(const std::vector<uint8_t>& configuration, F f)
{
    size_t at = 0;
    while (at + 2 <= configuration.size()) {
        const size_t length = configuration[at];
        // A length of 0 would keep the walk in place forever, and one past the end would read
        // outside the vector. The check also promises the callback at least two bytes, so it may
        // read d[0] and d[1] without a test of its own.
        if (length < 2 || at + length > configuration.size()) {
            return;
        }
        f(std::span<const uint8_t>(configuration).subspan(at, length));
        at += length;
    }
}

std::string bcd(uint16_t value)
{
    char text[16];
    // Each hexadecimal digit is a decimal one in BCD: 0x0200 prints as 2.00 and 0x0110 as 1.10.
    std::snprintf(text, sizeof text, "%x.%02x", value >> 8, value & 0xff);
    return text;
}

const char* class_name(uint8_t c)
{
    switch (c) {
    case 0x00: return "(Defined at Interface level)";
    case 0x02: return "Communications";
    case 0x0a: return "CDC Data";
    case 0xfe: return "Application Specific Interface";
    case 0xff: return "Vendor Specific Class";
    // An empty note makes Printer::text() leave out the separating space too.
    default: return "";
    }
}

const char* transfer_name(uint8_t attributes)
{
    static const char* const names[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    // The transfer type is in the two low bits; the mask drops the other attribute bits and keeps
    // the index within the four names.
    return names[attributes & 3];
}

class Printer {
public:
    void field(int indent, const char* name, unsigned value, const std::string& note = "", bool hex = false,
               int hex_digits = 2)
    {
        char number[16];
        if (hex) {
            std::snprintf(number, sizeof number, "0x%0*x", hex_digits, value);
        } else {
            std::snprintf(number, sizeof number, "%u", value);
        }
        text(indent, name, number, note);
    }
    void text(int indent, const char* name, const std::string& value, const std::string& note = "")
    {
        // Names in a column up to 26, values right-aligned to column 32.
        std::string line = std::string(static_cast<size_t>(indent), ' ') + name;
        // With indent 2, bLength ends at column 9 and gets 17 spaces; the value 18 then gets 4
        // more, so it ends at column 32. A name of 26 characters or more still gets one space, and
        // a value wider than 6 pushes the line out instead of being cut.
        line += std::string(line.size() < 26 ? 26 - line.size() : 1, ' ');
        line += std::string(value.size() < 6 ? 6 - value.size() : 0, ' ') + value;
        if (!note.empty()) {
            line += " " + note;
        }
        out += line + "\n";
    }
    void heading(int indent, const std::string& title)
    {
        out += std::string(static_cast<size_t>(indent), ' ') + title + "\n";
    }

    std::string out;
};

// Prints a descriptor that listing() has no case for. The CDC and DFU layouts are decoded; what
// matches neither falls through to a plain dump of its bytes. The interface may be null when no
// interface descriptor came before.
void list_class_descriptor(Printer& p, const InterfaceInfo* interface, std::span<const uint8_t> d)
{
    const uint8_t type = d[1];
    if (type == 0x24 && d.size() >= 3) {  // CDC functional descriptors
        // The third byte selects the kind of functional descriptor, which is why the size was
        // checked before reading it.
        switch (d[2]) {
        case 0x00:
            p.heading(6, "CDC Header:");
            p.text(8, "bcdCDC", bcd(word(d, 3)));
            return;
        case 0x01:
            p.heading(6, "CDC Call Management:");
            p.field(8, "bmCapabilities", byte(d, 3), "", true);
            p.field(8, "bDataInterface", byte(d, 4));
            return;
        case 0x02:
            p.heading(6, "CDC ACM:");
            p.field(8, "bmCapabilities", byte(d, 3), "", true);
            return;
        case 0x06:
            p.heading(6, "CDC Union:");
            p.field(8, "bMasterInterface", byte(d, 3));
            // The descriptor's length sets the number of subordinate interfaces: with 5 bytes
            // there is one, at byte 4.
            for (size_t i = 4; i < d.size(); ++i) {
                p.field(8, "bSlaveInterface", d[i]);
            }
            return;
        default: break;
        }
    }
    // Type 0x21 is used by other classes as well, HID among them, so it is read as DFU only below
    // an interface of class 0xfe, subclass 1.
    if (type == 0x21 && interface && interface->interface_class == 0xfe && interface->subclass == 0x01) {
        p.heading(6, "Device Firmware Upgrade Interface Descriptor:");
        p.field(8, "bLength", d[0]);
        p.field(8, "bDescriptorType", type);
        const uint8_t attributes = byte(d, 2);
        p.field(8, "bmAttributes", attributes);
        // Each flag gets a line whether set or not: 0x0b gives Will Detach, Manifestation
        // Intolerant, Upload Supported and Download Supported.
        p.heading(10, (attributes & 0x08) ? "Will Detach" : "Detach Unsupported");
        p.heading(10, (attributes & 0x04) ? "Manifestation Tolerant" : "Manifestation Intolerant");
        p.heading(10, (attributes & 0x02) ? "Upload Supported" : "Upload Unsupported");
        p.heading(10, (attributes & 0x01) ? "Download Supported" : "Download Unsupported");
        p.field(8, "wDetachTimeout", word(d, 3), "milliseconds");
        p.field(8, "wTransferSize", word(d, 5), "bytes");
        p.text(8, "bcdDFUVersion", bcd(word(d, 7)));
        return;
    }
    std::string bytes;
    for (uint8_t b : d) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        bytes += hex;
    }
    p.heading(6, "unknown descriptor:" + bytes);
}

}  // namespace

// Gives 0 while the device descriptor is absent or too short to hold bytes 8 and 9.
uint16_t DeviceInfo::vendor() const { return word(device, 8); }
uint16_t DeviceInfo::product() const { return word(device, 10); }

std::string DeviceInfo::string(uint8_t index) const
{
    const auto found = strings.find(index);
    return found == strings.end() ? "" : found->second;
}

// Collects one entry per interface descriptor, so alternate settings of one interface appear
// separately. Endpoints belong to the interface descriptor they follow; the endpoint count in byte
// 4 is not consulted.
std::vector<InterfaceInfo> DeviceInfo::interfaces() const
{
    std::vector<InterfaceInfo> result;
    each_descriptor(configuration, [&](std::span<const uint8_t> d) {
        // The sizes are checked before the fixed offsets are read. Shorter descriptors are
        // skipped, as are endpoints that come before the first interface.
        if (d[1] == 4 && d.size() >= 9) {
            result.push_back({d[2], d[3], d[5], d[6], d[7], d[8], {}});
        } else if (d[1] == 5 && d.size() >= 7 && !result.empty()) {
            result.back().endpoints.push_back({d[2], d[3], word(d, 4), d[6]});
        }
    });
    return result;
}

std::string decode_string(std::span<const uint8_t> descriptor)
{
    std::string text;
    // The text ends at the declared length or at the bytes present, whichever is less, and the
    // test for empty input avoids reading a missing length byte. The loop starts after the two
    // header bytes and drops an odd last byte.
    const size_t length = std::min<size_t>(descriptor.size(), descriptor.empty() ? 0 : descriptor[0]);
    for (size_t i = 2; i + 1 < length; i += 2) {
        const unsigned c = descriptor[i] | descriptor[i + 1] << 8;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold up to 11 bits: 0x00e9 becomes c3 a9. The branch below needs three, so
            // 0x20ac becomes e2 82 ac.
            text += static_cast<char>(0xc0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            text += static_cast<char>(0xe0 | c >> 12);
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            text += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return text;
}

std::string listing(const DeviceInfo& device, unsigned bus)
{
    Printer p;
    const auto& d = device.device;
    char title[512];
    // snprintf() cuts a title longer than the buffer, which two long strings can make.
    std::snprintf(title, sizeof title, "Bus %03u Device %03u: ID %04x:%04x %s %s", bus, device.address, device.vendor(),
                  device.product(), device.string(byte(d, 14)).c_str(), device.string(byte(d, 15)).c_str());
    p.heading(0, title);
    p.heading(0, "Device Descriptor:");
    p.field(2, "bLength", byte(d, 0));
    p.field(2, "bDescriptorType", byte(d, 1));
    p.text(2, "bcdUSB", bcd(word(d, 2)));
    p.field(2, "bDeviceClass", byte(d, 4), class_name(byte(d, 4)));
    p.field(2, "bDeviceSubClass", byte(d, 5));
    p.field(2, "bDeviceProtocol", byte(d, 6));
    p.field(2, "bMaxPacketSize0", byte(d, 7));
    p.field(2, "idVendor", word(d, 8), "", true, 4);
    p.field(2, "idProduct", word(d, 10), "", true, 4);
    p.text(2, "bcdDevice", bcd(word(d, 12)));
    p.field(2, "iManufacturer", byte(d, 14), device.string(byte(d, 14)));
    p.field(2, "iProduct", byte(d, 15), device.string(byte(d, 15)));
    p.field(2, "iSerial", byte(d, 16), device.string(byte(d, 16)));
    p.field(2, "bNumConfigurations", byte(d, 17));

    const InterfaceInfo* interface = nullptr;
    // The vector is not changed after this, so the pointer to the current interface stays valid
    // throughout the walk.
    std::vector<InterfaceInfo> interfaces = device.interfaces();
    size_t next_interface = 0;
    each_descriptor(device.configuration, [&](std::span<const uint8_t> c) {
        switch (c[1]) {
        case 2:
            p.heading(2, "Configuration Descriptor:");
            p.field(4, "bLength", c[0]);
            p.field(4, "bDescriptorType", c[1]);
            p.field(4, "wTotalLength", word(c, 2), "", true, 4);
            p.field(4, "bNumInterfaces", byte(c, 4));
            p.field(4, "bConfigurationValue", byte(c, 5));
            p.field(4, "iConfiguration", byte(c, 6), device.string(byte(c, 6)));
            p.field(4, "bmAttributes", byte(c, 7), (byte(c, 7) & 0x40) ? "Self Powered" : "(Bus Powered)", true);
            // The descriptor counts in units of 2 mA: 50 prints as 100 mA.
            p.field(4, "MaxPower", byte(c, 8) * 2u, "mA");
            break;
        case 4:
            interface = next_interface < interfaces.size() ? &interfaces[next_interface++] : nullptr;
            p.heading(4, "Interface Descriptor:");
            p.field(6, "bLength", c[0]);
            p.field(6, "bDescriptorType", c[1]);
            p.field(6, "bInterfaceNumber", byte(c, 2));
            p.field(6, "bAlternateSetting", byte(c, 3));
            p.field(6, "bNumEndpoints", byte(c, 4));
            p.field(6, "bInterfaceClass", byte(c, 5), class_name(byte(c, 5)));
            p.field(6, "bInterfaceSubClass", byte(c, 6));
            p.field(6, "bInterfaceProtocol", byte(c, 7));
            p.field(6, "iInterface", byte(c, 8), device.string(byte(c, 8)));
            break;
        case 5: {
            const uint8_t address = byte(c, 2);
            char note[32];
            // The low four bits are the endpoint number and the top bit its direction: 0x81 gives
            // EP 1 IN.
            std::snprintf(note, sizeof note, "EP %u %s", address & 0x0f, (address & 0x80) ? "IN" : "OUT");
            p.heading(6, "Endpoint Descriptor:");
            p.field(8, "bLength", c[0]);
            p.field(8, "bDescriptorType", c[1]);
            p.field(8, "bEndpointAddress", address, note, true);
            p.field(8, "bmAttributes", byte(c, 3));
            p.heading(10, std::string("Transfer Type: ") + transfer_name(byte(c, 3)));
            p.field(8, "wMaxPacketSize", word(c, 4), std::to_string(word(c, 4)) + " bytes", true, 4);
            p.field(8, "bInterval", byte(c, 6));
            break;
        }
        default: list_class_descriptor(p, interface, c); break;
        }
    });
    if (!device.languages.empty()) {
        p.heading(0, "Languages:");
        for (uint16_t language : device.languages) {
            p.field(2, "wLANGID", language, "", true, 4);
        }
    }
    return p.out;
}

}  // namespace sim::usb
