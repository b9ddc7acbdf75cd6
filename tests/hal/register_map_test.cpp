// The hardware layer's register map against the chip's SVD description:
// peripheral bases, register addresses, bit fields, clock-enable and reset
// bits, interrupt request numbers. The SVD is read at test time from
// <repo>/../shared/reference/STM32F103xx.svd, or from $ZG_SVD.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hal/adc.h"
#include "hal/dac.h"
#include "hal/dbgmcu.h"
#include "hal/desig.h"
#include "hal/flash.h"
#include "hal/gpio.h"
#include "hal/i2c.h"
#include "hal/memorymap.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/scb.h"
#include "hal/spi.h"
#include "hal/systick.h"
#include "hal/timer.h"
#include "hal/usart.h"
#include "hal/usb/st_usbfs.h"
#include "tests/support/required_tool.h"

namespace {

// --- A small reader for the parts of CMSIS-SVD used here ---

struct SvdField {
    // Number of the field's lowest bit. Both members are 0 until their elements are read, and a
    // width of 0 gives an empty mask, which cannot equal a constant that has bits set.
    unsigned offset = 0;
    unsigned width = 0;
};

struct SvdRegister {
    // Counted in bytes from the base of the peripheral that lists the register. The fields beside
    // it are keyed by the SVD's own names, such as MODE10 or CTR_RX, and the tables below have to
    // spell them the same way.
    uint32_t offset = 0;
    std::map<std::string, SvdField> fields;
};

struct SvdPeripheral {
    // Name of the peripheral whose registers this one shares, or empty. The base address is the
    // peripheral's own in either case, which is why find_register hands back a bare register and
    // its callers add the base themselves.
    std::string derived_from;
    uint32_t base = 0;
    std::map<std::string, SvdRegister> registers;
};

struct Svd {
    // The parser keeps pointers to entries of these maps while it adds others. That works because
    // std::map leaves existing elements in place on insertion; a vector would move them and leave
    // the pointers dangling.
    std::map<std::string, SvdPeripheral> peripherals;
    std::map<std::string, unsigned> interrupts;  // name -> request number
};

// Value of attribute `name` in a start tag's text, or "".
std::string attribute(const std::string& tag, const std::string& name)
{
    // The opening quote is part of the key, so the value starts right after the match. In the tag
    // text peripheral derivedFrom="GPIOA" the search finds derivedFrom=" and the result is GPIOA.
    const std::string key = name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size();
    // Runs up to the closing quote and leaves it out. Since substr takes a length and not an end
    // position, the start is subtracted.
    return tag.substr(start, tag.find('"', start) - start);
}

// Walks the elements, keeping the path of open element names, and records
// each leaf's text under the innermost peripheral, register, field or
// interrupt.
Svd parse_svd(const std::string& xml)
{
    // A single pass that builds no tree. The path holds the open elements, the three pointers lead
    // to the entries being filled, and peripheral_derived and interrupt_name hold values that
    // arrive before they can be stored. It relies on well-formed XML and on each name coming
    // before the values that belong to it: a base address, offset or width read while its pointer
    // is null is dropped.
    Svd svd;
    std::vector<std::string> path;
    SvdPeripheral* peripheral = nullptr;
    SvdRegister* reg = nullptr;
    SvdField* field = nullptr;
    std::string peripheral_derived, register_name, interrupt_name;
    std::string text;

    // The current element is the last entry of the path, so its parent is the one before it. The
    // root has no parent; the size test keeps the index from wrapping around below zero.
    auto parent_is = [&](const char* name) { return path.size() >= 2 && path[path.size() - 2] == name; };
    // Base 0 lets the prefix decide: 0x10 is read as hexadecimal 16, 16 as decimal, and a lone
    // leading 0 would mean octal. Text that is not a number makes stoul throw, which ends the
    // parse instead of storing a wrong value.
    auto number = [](const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 0)); };

    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        // Comes before the search for the closing bracket, because a comment may contain whole
        // tags or a bare bracket that would be taken for the end of a tag. Moving on by 3 steps
        // over the comment's end marker.
        if (xml.compare(pos, 4, "<!--") == 0) {
            pos = xml.find("-->", pos) + 3;
            continue;
        }
        const size_t end = xml.find('>', pos);
        // The text between the brackets: the name and attributes of a start tag, with a leading
        // slash for an end tag or a trailing one for an empty element. The tests below tell these
        // apart by the first and last character.
        const std::string tag = xml.substr(pos + 1, end - pos - 1);
        const size_t text_start = end + 1;
        // Set before the branches that continue, so that each round uses up its tag whichever way
        // it leaves the loop.
        pos = end + 1;
        // The XML declaration and similar markup have no end tag. If they were pushed, the path
        // would hold an entry that nothing pops. The test for an empty tag comes first because the
        // others read its first character.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') {
            continue;
        }
        if (tag[0] == '/') {
            // An end tag closes the innermost open element, so the path tells which one ends and
            // the tag's own name is not looked at. The name is a reference into the path, so
            // pop_back has to wait until the comparisons are done.
            const std::string& name = path.back();
            if (name == "peripheral") {
                peripheral = nullptr;
            } else if (name == "register") {
                reg = nullptr;
            } else if (name == "field") {
                // A stale pointer would let later elements write to a finished entry. It matters
                // most for fields, since bitOffset and bitWidth are accepted on the pointer alone,
                // without a look at the parent.
                field = nullptr;
            }
            path.pop_back();
            continue;
        }
        // The name ends at the first blank or slash, so the attributes and the slash of an empty
        // element are cut off. With neither present the search returns npos and the whole tag is
        // the name.
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        // Pushed before anything looks at the path, so that parent_is finds the current element
        // last and its parent just before it.
        path.push_back(name);
        if (name == "peripheral") {
            // The attribute comes with the start tag, but the map entry is made only when the name
            // element is read, so the value waits here. A peripheral without the attribute stores
            // an empty string, which drops the value of the peripheral before it.
            peripheral_derived = attribute(tag, "derivedFrom");
        }
        // An empty element has no end tag that would pop it later, so it leaves the path here. It
        // has no text to record either.
        if (tag.back() == '/') {
            path.pop_back();
            continue;
        }
        // For a leaf this is its value. For an element with children it is the white space before
        // the first child, which does no harm because the branches below match leaf names alone.
        // The text is neither trimmed nor decoded.
        text = xml.substr(text_start, xml.find('<', text_start) - text_start);

        // The element called name occurs at several levels, so its parent decides what is being
        // named; the name of an enumerated value, for instance, matches none of the branches. The
        // lookup with brackets creates the entry, or finds the existing one if the name comes a
        // second time.
        if (name == "name" && parent_is("peripheral")) {
            peripheral = &svd.peripherals[text];
            peripheral->derived_from = peripheral_derived;
        } else if (name == "baseAddress" && parent_is("peripheral") && peripheral != nullptr) {
            peripheral->base = number(text);
        } else if (name == "name" && parent_is("register") && peripheral != nullptr) {
            // The register is created inside the open peripheral, so two peripherals may each have
            // a CR1 without a clash. The pointer then receives the offset and the fields until the
            // register's end tag clears it.
            reg = &peripheral->registers[text];
        } else if (name == "addressOffset" && parent_is("register") && reg != nullptr) {
            reg->offset = number(text);
        } else if (name == "name" && parent_is("field") && reg != nullptr) {
            field = &reg->fields[text];
        } else if (name == "bitOffset" && field != nullptr) {
            // Relative to the register, as the mask built from it is. A dimension or enumerated
            // value nested in the field does not disturb this, since the pointer stays on the
            // field until its own end tag.
            field->offset = number(text);
        } else if (name == "bitWidth" && field != nullptr) {
            field->width = number(text);
        } else if (name == "name" && parent_is("interrupt")) {
            interrupt_name = text;
        } else if (name == "value" && parent_is("interrupt")) {
            // Filed under the name read just before, so in each interrupt the name has to precede
            // the value. The parent test keeps out the values of enumerations, which use the same
            // element name. An interrupt listed again under the same name overwrites its number.
            svd.interrupts[interrupt_name] = number(text);
        }
    }
    return svd;
}

std::optional<std::filesystem::path> svd_path()
{
    // A variable that is set and not empty wins, and the file is not looked for here. A path that
    // cannot be read then parses to an empty description and fails the size check in SetUp, where
    // it would otherwise count as having no SVD at all. An empty variable is treated as unset.
    if (const char* env = std::getenv("ZG_SVD"); env != nullptr && *env != '\0') {
        return std::filesystem::path(env);
    }
    // This file is <repo>/tests/hal/; the reference is beside the repo.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../../../shared/reference/STM32F103xx.svd";
    // Three steps up from tests/hal lead to the directory that holds the repo. The path starts
    // from __FILE__, which the build fixes, so a source tree moved after the build is not found.
    if (std::filesystem::exists(path)) {
        return path;
    }
    // No file is an ordinary outcome. The caller leaves svd_ empty, and SetUp decides whether a
    // test is skipped or fails.
    return std::nullopt;
}

// Fixture that reads the description once for the suite and gives the tests lookups into it. A
// lookup returns null for an unknown name instead of failing, so that the test can assert on the
// pointer and say which entry it was looking for.
class RegisterMap : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // GoogleTest calls this once, before the first test of the suite, so the file is parsed a
        // single time. Returning early is no failure at this point; it leaves svd_ without a value
        // for SetUp to find.
        const auto path = svd_path();
        if (!path) {
            return;
        }
        path_ = path->string();
        std::ifstream in(*path);
        std::stringstream content;
        // Takes in the whole file, because the parser works with positions in one string. If the
        // file could not be opened nothing is copied, and the parse yields no peripherals.
        content << in.rdbuf();
        svd_ = parse_svd(content.str());
    }

    void SetUp() override
    {
        // Runs before each test, so without an SVD a test ends here and its body does not get to
        // use the empty optional. This applies to the test against the manuals too, although it
        // looks nothing up in the SVD.
        if (!svd_) {
            ZG_SKIP_OR_FAIL("STM32F103xx.svd (set ZG_SVD or put shared/ beside the repo)");
        }
        // A fatal failure in SetUp keeps the test body from running. The bound catches a file that
        // is unreadable or something other than the chip's description, for which the lookups
        // would otherwise fail one after the other with misleading messages.
        ASSERT_GT(svd_->peripherals.size(), 40u) << "no SVD peripherals read from " << path_;
    }

    // Points into svd_, which no test changes, so the result stays valid for the rest of the
    // suite. The search uses find because brackets would add an empty peripheral for a misspelt
    // name and return that as a hit.
    static const SvdPeripheral* peripheral(const std::string& name)
    {
        const auto it = svd_->peripherals.find(name);
        return it == svd_->peripherals.end() ? nullptr : &it->second;
    }

    // A register of `name`, looked up in the peripheral it derives from
    // when it has no register list of its own.
    static const SvdRegister* find_register(const std::string& peripheral_name, const std::string& register_name)
    {
        // The lookup takes up to three steps: the peripheral, the one that supplies its layout,
        // and the register in that layout. Null from any of them ends the search, so the caller
        // cannot tell from the result which step failed.
        const SvdPeripheral* p = peripheral(peripheral_name);
        if (p == nullptr) {
            return nullptr;
        }
        // A peripheral with registers of its own uses those even when it derives from another; one
        // with an empty list borrows. The step is made once, so a source that has no list itself
        // gives no register. The borrowed offset is good for the derived peripheral as well, since
        // the two share a layout and differ in their base.
        const SvdPeripheral* layout =
            p->registers.empty() && !p->derived_from.empty() ? peripheral(p->derived_from) : p;
        if (layout == nullptr) {
            return nullptr;
        }
        const auto it = layout->registers.find(register_name);
        return it == layout->registers.end() ? nullptr : &it->second;
    }

    static const SvdField* find_field(const std::string& peripheral_name, const std::string& register_name,
                                      const std::string& field_name)
    {
        // Going through find_register means that a field of a derived peripheral is found in its
        // source. Null stands for an unknown peripheral, register or field, so the message in the
        // bit field test names all three.
        const SvdRegister* reg = find_register(peripheral_name, register_name);
        if (reg == nullptr) {
            return nullptr;
        }
        const auto it = reg->fields.find(field_name);
        return it == reg->fields.end() ? nullptr : &it->second;
    }

    static uint32_t mask(const SvdField& field)
    {
        // A width of 3 at offset 4 gives (8 - 1) << 4 = 0x70. A field that fills the register is
        // handled apart, because shifting a 32-bit 1 by 32 is undefined in C++.
        return (field.width >= 32 ? 0xFFFFFFFFu : (1u << field.width) - 1) << field.offset;
    }

    // No value means that no file was found, which differs from a value with no peripherals in it.
    // Static because GoogleTest makes a new fixture object for each test, and inline so that the
    // definition can stand inside the class.
    static inline std::optional<Svd> svd_;
    // Remembered for the failure message in SetUp, where the local path of the suite's setup is
    // gone.
    static inline std::string path_;
};

// Expands to two initialisers, the argument's source text and its value, which fill the first two
// members of a case struct: {HAL(TIM2_BASE), "TIM2"} becomes {"TIM2_BASE", (TIM2_BASE), "TIM2"}. A
// struct used with it has to begin with a text and a number. The parentheses keep an argument such
// as a mask shifted by a constant in one piece, and a failure then shows the whole expression.
#define HAL(constant) #constant, (constant)

// --- Peripheral bases ---

struct BaseCase {
    // Filled by HAL together with the value below, so these two stay first and in this order.
    const char* hal;
    uint32_t value;
    // The SVD's spelling, which is not always that of the constant: BX_CAN1_BASE is CAN there,
    // DBGMCU_BASE is DBG and FLASH_MEM_INTERFACE_BASE is FLASH.
    const char* peripheral;
};

TEST_F(RegisterMap, PeripheralBasesMatch)
{
    // Most rows hold the _BASE constants; the last group holds the instance names that calls take
    // as arguments. Several peripherals appear in both, for example USART1_BASE and USART1, so an
    // instance name tied to the wrong base is caught even where the base constant is right.
    const BaseCase cases[] = {
        {HAL(TIM2_BASE), "TIM2"},
        {HAL(TIM3_BASE), "TIM3"},
        {HAL(TIM4_BASE), "TIM4"},
        {HAL(TIM5_BASE), "TIM5"},
        {HAL(TIM6_BASE), "TIM6"},
        {HAL(TIM7_BASE), "TIM7"},
        {HAL(RTC_BASE), "RTC"},
        {HAL(WWDG_BASE), "WWDG"},
        {HAL(IWDG_BASE), "IWDG"},
        {HAL(SPI2_BASE), "SPI2"},
        {HAL(SPI3_BASE), "SPI3"},
        {HAL(USART2_BASE), "USART2"},
        {HAL(USART3_BASE), "USART3"},
        {HAL(UART4_BASE), "UART4"},
        {HAL(UART5_BASE), "UART5"},
        {HAL(I2C1_BASE), "I2C1"},
        {HAL(I2C2_BASE), "I2C2"},
        {HAL(USB_DEV_FS_BASE), "USB"},
        {HAL(BX_CAN1_BASE), "CAN"},
        {HAL(POWER_CONTROL_BASE), "PWR"},
        {HAL(DAC_BASE), "DAC"},
        {HAL(AFIO_BASE), "AFIO"},
        {HAL(EXTI_BASE), "EXTI"},
        {HAL(GPIO_PORT_A_BASE), "GPIOA"},
        {HAL(GPIO_PORT_B_BASE), "GPIOB"},
        {HAL(GPIO_PORT_C_BASE), "GPIOC"},
        {HAL(GPIO_PORT_D_BASE), "GPIOD"},
        {HAL(GPIO_PORT_E_BASE), "GPIOE"},
        {HAL(GPIO_PORT_F_BASE), "GPIOF"},
        {HAL(GPIO_PORT_G_BASE), "GPIOG"},
        {HAL(ADC1_BASE), "ADC1"},
        {HAL(ADC2_BASE), "ADC2"},
        {HAL(TIM1_BASE), "TIM1"},
        {HAL(SPI1_BASE), "SPI1"},
        {HAL(TIM8_BASE), "TIM8"},
        {HAL(USART1_BASE), "USART1"},
        {HAL(ADC3_BASE), "ADC3"},
        {HAL(SDIO_BASE), "SDIO"},
        {HAL(DMA1_BASE), "DMA1"},
        {HAL(DMA2_BASE), "DMA2"},
        {HAL(RCC_BASE), "RCC"},
        {HAL(FLASH_MEM_INTERFACE_BASE), "FLASH"},
        {HAL(CRC_BASE), "CRC"},
        {HAL(DBGMCU_BASE), "DBG"},
        // The instance names the peripheral functions take.
        {HAL(GPIOA), "GPIOA"},
        {HAL(GPIOB), "GPIOB"},
        {HAL(GPIOC), "GPIOC"},
        {HAL(GPIOD), "GPIOD"},
        {HAL(USART1), "USART1"},
        {HAL(USART2), "USART2"},
        {HAL(USART3), "USART3"},
        {HAL(I2C1), "I2C1"},
        {HAL(I2C2), "I2C2"},
        {HAL(SPI2), "SPI2"},
        {HAL(TIM1), "TIM1"},
        {HAL(TIM2), "TIM2"},
        {HAL(TIM5), "TIM5"},
        {HAL(ADC1), "ADC1"},
        {HAL(DAC1), "DAC"},
    };
    for (const BaseCase& c : cases) {
        const SvdPeripheral* p = peripheral(c.peripheral);
        // Fatal because the next line dereferences the pointer. The comparison itself is not
        // fatal, so one run reports all wrong bases and not just the first.
        ASSERT_NE(p, nullptr) << "SVD has no peripheral " << c.peripheral;
        EXPECT_EQ(c.value, p->base) << c.hal << " vs " << c.peripheral;
    }
}

// --- Register addresses ---

struct RegisterCase {
    // Text of the accessor call with its argument, for example USART_SR(USART2). REG fills it
    // together with the address, so the order of these two members matters as it does for HAL.
    const char* hal;
    uint32_t address;
    // Has to be the instance passed to the accessor on the same row: the test takes the base from
    // this name, so GPIO_CRL(GPIOC) beside GPIOA would fail although both are right.
    const char* peripheral;
    const char* reg;
};

// Takes the address member of the object that an accessor returns and leaves the register's value
// alone, so no chip is attached in these tests.
#define REG(accessor) #accessor, (accessor).address

TEST_F(RegisterMap, RegisterAddressesMatch)
{
    // Accessors with an instance argument are given a real instance, which tests the base as well
    // as the offset. Those with an index are given more than one: USB_EPR with 0, 1 and 7 checks
    // the distance between endpoint registers, not just where they start. The SVD describes CCMR1
    // and CCMR2 of the timers in an output and an input view, so the view is part of the register
    // name here.
    const RegisterCase cases[] = {
        {REG(RCC_CR()), "RCC", "CR"},
        {REG(RCC_CFGR()), "RCC", "CFGR"},
        {REG(RCC_CIR()), "RCC", "CIR"},
        {REG(RCC_APB2RSTR()), "RCC", "APB2RSTR"},
        {REG(RCC_APB1RSTR()), "RCC", "APB1RSTR"},
        {REG(RCC_AHBENR()), "RCC", "AHBENR"},
        {REG(RCC_APB2ENR()), "RCC", "APB2ENR"},
        {REG(RCC_APB1ENR()), "RCC", "APB1ENR"},
        {REG(RCC_BDCR()), "RCC", "BDCR"},
        {REG(RCC_CSR()), "RCC", "CSR"},
        {REG(FLASH_ACR()), "FLASH", "ACR"},
        {REG(GPIO_CRL(GPIOC)), "GPIOC", "CRL"},
        {REG(GPIO_CRH(GPIOC)), "GPIOC", "CRH"},
        {REG(GPIO_IDR(GPIOC)), "GPIOC", "IDR"},
        {REG(GPIO_ODR(GPIOC)), "GPIOC", "ODR"},
        {REG(GPIO_BSRR(GPIOC)), "GPIOC", "BSRR"},
        {REG(GPIO_BRR(GPIOC)), "GPIOC", "BRR"},
        {REG(GPIO_LCKR(GPIOC)), "GPIOC", "LCKR"},
        {REG(AFIO_EVCR()), "AFIO", "EVCR"},
        {REG(AFIO_MAPR()), "AFIO", "MAPR"},
        {REG(AFIO_MAPR2()), "AFIO", "MAPR2"},
        {REG(USART_SR(USART2)), "USART2", "SR"},
        {REG(USART_DR(USART2)), "USART2", "DR"},
        {REG(USART_BRR(USART2)), "USART2", "BRR"},
        {REG(USART_CR1(USART2)), "USART2", "CR1"},
        {REG(USART_CR2(USART2)), "USART2", "CR2"},
        {REG(USART_CR3(USART2)), "USART2", "CR3"},
        {REG(USART_GTPR(USART2)), "USART2", "GTPR"},
        {REG(NVIC_ISER(0)), "NVIC", "ISER0"},
        {REG(NVIC_ISER(1)), "NVIC", "ISER1"},
        {REG(NVIC_ICER(0)), "NVIC", "ICER0"},
        {REG(NVIC_ICER(1)), "NVIC", "ICER1"},
        {REG(NVIC_ISPR(0)), "NVIC", "ISPR0"},
        {REG(NVIC_ISPR(1)), "NVIC", "ISPR1"},
        {REG(NVIC_ICPR(0)), "NVIC", "ICPR0"},
        {REG(NVIC_ICPR(1)), "NVIC", "ICPR1"},
        {REG(NVIC_IABR(0)), "NVIC", "IABR0"},
        {REG(NVIC_IABR(1)), "NVIC", "IABR1"},
        {REG(NVIC_IPR(0)), "NVIC", "IPR0"},
        {REG(NVIC_IPR(37)), "NVIC", "IPR9"},  // byte 1 of IPR9
        {REG(NVIC_STIR()), "NVIC", "STIR"},
        {REG(DBGMCU_IDCODE()), "DBG", "IDCODE"},
        {REG(DBGMCU_CR()), "DBG", "CR"},
        {REG(USB_EPR(0)), "USB", "EP0R"},
        {REG(USB_EPR(1)), "USB", "EP1R"},
        {REG(USB_EPR(7)), "USB", "EP7R"},
        {REG(USB_CNTR()), "USB", "CNTR"},
        {REG(USB_ISTR()), "USB", "ISTR"},
        {REG(USB_FNR()), "USB", "FNR"},
        {REG(USB_DADDR()), "USB", "DADDR"},
        {REG(USB_BTABLE()), "USB", "BTABLE"},
        {REG(I2C_CR1(I2C2)), "I2C2", "CR1"},
        {REG(I2C_CR2(I2C2)), "I2C2", "CR2"},
        {REG(I2C_OAR1(I2C2)), "I2C2", "OAR1"},
        {REG(I2C_OAR2(I2C2)), "I2C2", "OAR2"},
        {REG(I2C_DR(I2C2)), "I2C2", "DR"},
        {REG(I2C_SR1(I2C2)), "I2C2", "SR1"},
        {REG(I2C_SR2(I2C2)), "I2C2", "SR2"},
        {REG(I2C_CCR(I2C2)), "I2C2", "CCR"},
        {REG(I2C_TRISE(I2C2)), "I2C2", "TRISE"},
        {REG(SPI_CR1(SPI2)), "SPI2", "CR1"},
        {REG(SPI_CR2(SPI2)), "SPI2", "CR2"},
        {REG(SPI_SR(SPI2)), "SPI2", "SR"},
        {REG(SPI_DR(SPI2)), "SPI2", "DR"},
        {REG(SPI_CRCPR(SPI2)), "SPI2", "CRCPR"},
        {REG(SPI_RXCRCR(SPI2)), "SPI2", "RXCRCR"},
        {REG(SPI_TXCRCR(SPI2)), "SPI2", "TXCRCR"},
        {REG(ADC_SR(ADC1)), "ADC1", "SR"},
        {REG(ADC_CR1(ADC1)), "ADC1", "CR1"},
        {REG(ADC_CR2(ADC1)), "ADC1", "CR2"},
        {REG(ADC_SMPR1(ADC1)), "ADC1", "SMPR1"},
        {REG(ADC_SMPR2(ADC1)), "ADC1", "SMPR2"},
        {REG(ADC_HTR(ADC1)), "ADC1", "HTR"},
        {REG(ADC_LTR(ADC1)), "ADC1", "LTR"},
        {REG(ADC_SQR1(ADC1)), "ADC1", "SQR1"},
        {REG(ADC_SQR2(ADC1)), "ADC1", "SQR2"},
        {REG(ADC_SQR3(ADC1)), "ADC1", "SQR3"},
        {REG(ADC_JSQR(ADC1)), "ADC1", "JSQR"},
        {REG(ADC_DR(ADC1)), "ADC1", "DR"},
        {REG(DAC_CR(DAC1)), "DAC", "CR"},
        {REG(DAC_SWTRIGR(DAC1)), "DAC", "SWTRIGR"},
        {REG(DAC_DHR12R1(DAC1)), "DAC", "DHR12R1"},
        {REG(DAC_DHR12L1(DAC1)), "DAC", "DHR12L1"},
        {REG(DAC_DHR8R1(DAC1)), "DAC", "DHR8R1"},
        {REG(DAC_DHR12R2(DAC1)), "DAC", "DHR12R2"},
        {REG(DAC_DHR12L2(DAC1)), "DAC", "DHR12L2"},
        {REG(DAC_DHR8R2(DAC1)), "DAC", "DHR8R2"},
        {REG(DAC_DOR1(DAC1)), "DAC", "DOR1"},
        {REG(DAC_DOR2(DAC1)), "DAC", "DOR2"},
        {REG(TIM_CR1(TIM1)), "TIM1", "CR1"},
        {REG(TIM_CR2(TIM1)), "TIM1", "CR2"},
        {REG(TIM_SMCR(TIM1)), "TIM1", "SMCR"},
        {REG(TIM_DIER(TIM1)), "TIM1", "DIER"},
        {REG(TIM_SR(TIM1)), "TIM1", "SR"},
        {REG(TIM_EGR(TIM1)), "TIM1", "EGR"},
        {REG(TIM_CCMR1(TIM1)), "TIM1", "CCMR1_Output"},
        {REG(TIM_CCMR2(TIM1)), "TIM1", "CCMR2_Output"},
        {REG(TIM_CCER(TIM1)), "TIM1", "CCER"},
        {REG(TIM_CNT(TIM1)), "TIM1", "CNT"},
        {REG(TIM_PSC(TIM1)), "TIM1", "PSC"},
        {REG(TIM_ARR(TIM1)), "TIM1", "ARR"},
        {REG(TIM_RCR(TIM1)), "TIM1", "RCR"},
        {REG(TIM_CCR1(TIM1)), "TIM1", "CCR1"},
        {REG(TIM_CCR2(TIM1)), "TIM1", "CCR2"},
        {REG(TIM_CCR3(TIM1)), "TIM1", "CCR3"},
        {REG(TIM_CCR4(TIM1)), "TIM1", "CCR4"},
        {REG(TIM_BDTR(TIM1)), "TIM1", "BDTR"},
        {REG(TIM_CR1(TIM2)), "TIM2", "CR1"},
        {REG(TIM_DIER(TIM2)), "TIM2", "DIER"},
        {REG(TIM_SR(TIM2)), "TIM2", "SR"},
        {REG(TIM_CCMR2(TIM2)), "TIM2", "CCMR2_Input"},
        {REG(TIM_CCER(TIM2)), "TIM2", "CCER"},
        {REG(TIM_CNT(TIM2)), "TIM2", "CNT"},
        {REG(TIM_PSC(TIM2)), "TIM2", "PSC"},
        {REG(TIM_ARR(TIM2)), "TIM2", "ARR"},
        {REG(TIM_CCR4(TIM2)), "TIM2", "CCR4"},
        {REG(TIM_CR1(TIM5)), "TIM5", "CR1"},
        {REG(TIM_DIER(TIM5)), "TIM5", "DIER"},
        {REG(TIM_SR(TIM5)), "TIM5", "SR"},
        {REG(TIM_CNT(TIM5)), "TIM5", "CNT"},
        {REG(TIM_PSC(TIM5)), "TIM5", "PSC"},
        {REG(TIM_ARR(TIM5)), "TIM5", "ARR"},
        {REG(TIM_CCR1(TIM5)), "TIM5", "CCR1"},
        {REG(TIM_CCR2(TIM5)), "TIM5", "CCR2"},
        {REG(TIM_CCR3(TIM5)), "TIM5", "CCR3"},
        {REG(TIM_CCR4(TIM5)), "TIM5", "CCR4"},
    };
    for (const RegisterCase& c : cases) {
        // The base is taken from the named peripheral even when find_register found the offset in
        // another one's list. With the source's base the test would compare against the address of
        // a different instance.
        const SvdPeripheral* p = peripheral(c.peripheral);
        const SvdRegister* reg = find_register(c.peripheral, c.reg);
        ASSERT_TRUE(p != nullptr && reg != nullptr) << "SVD has no register " << c.peripheral << "." << c.reg;
        // Rounded down to a word because NVIC_IPR goes by bytes while the SVD lists words. The
        // priority of request 37 is at 0xE000E400 + 37 = 0xE000E425, which rounds to 0xE000E424,
        // and that is IPR9, 9 * 4 = 36 bytes in. An address that is word-aligned already passes
        // through unchanged.
        EXPECT_EQ(c.address & ~3u, p->base + reg->offset) << c.hal << " vs " << c.peripheral << "." << c.reg;
    }
}

// Blocks the SVD does not describe: the Cortex-M3 system control space
// (ARMv7-M B3.2, B3.3) and the signature in system memory (RM0008 30).
TEST_F(RegisterMap, RegistersMissingFromTheSvdMatchTheManuals)
{
    // The expected addresses are written out in place of a lookup. REG and HAL both supply a text
    // and a 32-bit number, so they can share this struct; HAL serves for USB_PMA_BASE, which is a
    // plain constant and has no address member.
    const struct {
        const char* hal;
        uint32_t address;
        uint32_t expected;
    } cases[] = {
        {REG(STK_CSR()), 0xE000E010},          {REG(STK_RVR()), 0xE000E014},
        {REG(STK_CVR()), 0xE000E018},          {REG(STK_CALIB()), 0xE000E01C},
        {REG(SCB_CPUID()), 0xE000ED00},        {REG(SCB_ICSR()), 0xE000ED04},
        {REG(SCB_VTOR()), 0xE000ED08},         {REG(SCB_AIRCR()), 0xE000ED0C},
        {REG(SCB_SCR()), 0xE000ED10},          {REG(SCB_CCR()), 0xE000ED14},
        {REG(SCB_SHPR(0)), 0xE000ED18},        {REG(SCB_SHPR(11)), 0xE000ED23},
        {REG(SCB_SHCSR()), 0xE000ED24},        {REG(SCB_CFSR()), 0xE000ED28},
        {REG(SCB_HFSR()), 0xE000ED2C},         {REG(NVIC_IABR(2)), 0xE000E308},
        {REG(DESIG_FLASH_SIZE()), 0x1FFFF7E0}, {REG(DESIG_UNIQUE_ID0()), 0x1FFFF7E8},
        {REG(DESIG_UNIQUE_ID1()), 0x1FFFF7EC}, {REG(DESIG_UNIQUE_ID2()), 0x1FFFF7F0},
        {HAL(USB_PMA_BASE), 0x40006000},
    };
    for (const auto& c : cases) {
        // Compared without rounding, so byte addresses count in full: SCB_SHPR(0) is 0xE000ED18
        // and SCB_SHPR(11) lies 11 bytes on at 0xE000ED23. NVIC_IABR goes by words, so index 2 is
        // 8 bytes past 0xE000E300.
        EXPECT_EQ(c.address, c.expected) << c.hal;
    }
}

// --- Bit fields ---

enum class Check {
    Field,   // the constant is the field's mask
    Inside,  // the constant is a value of the field (no bit outside it)
    Offset,  // the constant is the field's bit offset
};

struct FieldCase {
    // The text may be an expression with a shift in it, since HAL turns its whole argument into a
    // string.
    const char* hal;
    uint32_t value;
    const char* peripheral;
    const char* reg;
    const char* field;
    // Masks, option values and shift counts are all plain integers, so the row has to say which
    // comparison applies. One field can have a row of each kind, as USART3_REMAP does with its
    // mask, its shift and its full remap value.
    Check check;
};

// Where one set of constants serves several registers of the same layout, one register stands for
// the group: the USB_EP bits are checked on EP0R and the GPIO reset shift on GPIOA.
// USART_BRR_FRACTION_BITS is checked in two roles, as the offset of the mantissa above the
// fraction and, through (1u << bits) - 1, as the mask of the fraction itself. With 4 bits these
// are offset 4 and mask 0xF.
TEST_F(RegisterMap, BitFieldsMatch)
{
    using enum Check;
    // Masks and options are compared in their register position. Constants defined from bit 0 are
    // shifted within the row, as RCC_CFGR_SW_MASK is by its shift; those defined in place, such as
    // the AFIO_MAPR masks, stand alone. Rows that shift by a multiple of a width check the step
    // between repeated fields: TIM_CCMR_OCM_MASK moved by one channel must land on OC2M, and
    // ADC_SMPR_SMP_MASK moved by 9 channels on SMP9.
    const FieldCase cases[] = {
        {HAL(RCC_CR_HSION), "RCC", "CR", "HSION", Field},
        {HAL(RCC_CR_HSIRDY), "RCC", "CR", "HSIRDY", Field},
        {HAL(RCC_CR_HSEON), "RCC", "CR", "HSEON", Field},
        {HAL(RCC_CR_HSERDY), "RCC", "CR", "HSERDY", Field},
        {HAL(RCC_CR_HSEBYP), "RCC", "CR", "HSEBYP", Field},
        {HAL(RCC_CR_CSSON), "RCC", "CR", "CSSON", Field},
        {HAL(RCC_CR_PLLON), "RCC", "CR", "PLLON", Field},
        {HAL(RCC_CR_PLLRDY), "RCC", "CR", "PLLRDY", Field},
        {HAL(RCC_CFGR_SW_MASK << RCC_CFGR_SW_SHIFT), "RCC", "CFGR", "SW", Field},
        {HAL(RCC_CFGR_SWS_MASK << RCC_CFGR_SWS_SHIFT), "RCC", "CFGR", "SWS", Field},
        {HAL(RCC_CFGR_HPRE_MASK << RCC_CFGR_HPRE_SHIFT), "RCC", "CFGR", "HPRE", Field},
        {HAL(RCC_CFGR_PPRE1_MASK << RCC_CFGR_PPRE1_SHIFT), "RCC", "CFGR", "PPRE1", Field},
        {HAL(RCC_CFGR_PPRE2_MASK << RCC_CFGR_PPRE2_SHIFT), "RCC", "CFGR", "PPRE2", Field},
        {HAL(RCC_CFGR_ADCPRE_MASK << RCC_CFGR_ADCPRE_SHIFT), "RCC", "CFGR", "ADCPRE", Field},
        {HAL(RCC_CFGR_PLLSRC), "RCC", "CFGR", "PLLSRC", Field},
        {HAL(RCC_CFGR_PLLXTPRE), "RCC", "CFGR", "PLLXTPRE", Field},
        {HAL(RCC_CFGR_PLLMUL_MASK << RCC_CFGR_PLLMUL_SHIFT), "RCC", "CFGR", "PLLMUL", Field},
        {HAL(RCC_CFGR_USBPRE), "RCC", "CFGR", "OTGFSPRE", Field},
        {HAL(RCC_CSR_LSION), "RCC", "CSR", "LSION", Field},
        {HAL(RCC_CSR_LSIRDY), "RCC", "CSR", "LSIRDY", Field},
        {HAL(RCC_CSR_RMVF), "RCC", "CSR", "RMVF", Field},
        {HAL(RCC_CSR_PINRSTF), "RCC", "CSR", "PINRSTF", Field},
        {HAL(RCC_CSR_PORRSTF), "RCC", "CSR", "PORRSTF", Field},
        {HAL(RCC_CSR_SFTRSTF), "RCC", "CSR", "SFTRSTF", Field},
        {HAL(RCC_CSR_IWDGRSTF), "RCC", "CSR", "IWDGRSTF", Field},
        {HAL(RCC_CSR_WWDGRSTF), "RCC", "CSR", "WWDGRSTF", Field},
        {HAL(RCC_CSR_LPWRRSTF), "RCC", "CSR", "LPWRRSTF", Field},

        {HAL(FLASH_ACR_LATENCY_MASK << FLASH_ACR_LATENCY_SHIFT), "FLASH", "ACR", "LATENCY", Field},
        {HAL(FLASH_ACR_LATENCY_2WS << FLASH_ACR_LATENCY_SHIFT), "FLASH", "ACR", "LATENCY", Inside},
        {HAL(FLASH_ACR_HLFCYA), "FLASH", "ACR", "HLFCYA", Field},
        {HAL(FLASH_ACR_PRFTBE), "FLASH", "ACR", "PRFTBE", Field},
        {HAL(FLASH_ACR_PRFTBS), "FLASH", "ACR", "PRFTBS", Field},

        {HAL(GPIO_BSRR_BR_SHIFT), "GPIOA", "BSRR", "BR0", Offset},
        {HAL(GPIO_LCKR_LCKK), "GPIOA", "LCKR", "LCKK", Field},

        {HAL(AFIO_MAPR_SPI1_REMAP), "AFIO", "MAPR", "SPI1_REMAP", Field},
        {HAL(AFIO_MAPR_I2C1_REMAP), "AFIO", "MAPR", "I2C1_REMAP", Field},
        {HAL(AFIO_MAPR_USART1_REMAP), "AFIO", "MAPR", "USART1_REMAP", Field},
        {HAL(AFIO_MAPR_USART2_REMAP), "AFIO", "MAPR", "USART2_REMAP", Field},
        {HAL(AFIO_MAPR_USART3_REMAP_MASK), "AFIO", "MAPR", "USART3_REMAP", Field},
        {HAL(AFIO_MAPR_USART3_REMAP_SHIFT), "AFIO", "MAPR", "USART3_REMAP", Offset},
        {HAL(AFIO_MAPR_USART3_REMAP_FULL_REMAP), "AFIO", "MAPR", "USART3_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM1_REMAP_MASK), "AFIO", "MAPR", "TIM1_REMAP", Field},
        {HAL(AFIO_MAPR_TIM1_REMAP_SHIFT), "AFIO", "MAPR", "TIM1_REMAP", Offset},
        {HAL(AFIO_MAPR_TIM1_REMAP_FULL_REMAP), "AFIO", "MAPR", "TIM1_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM2_REMAP_MASK), "AFIO", "MAPR", "TIM2_REMAP", Field},
        {HAL(AFIO_MAPR_TIM2_REMAP_SHIFT), "AFIO", "MAPR", "TIM2_REMAP", Offset},
        {HAL(AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP1), "AFIO", "MAPR", "TIM2_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP2), "AFIO", "MAPR", "TIM2_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM2_REMAP_FULL_REMAP), "AFIO", "MAPR", "TIM2_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM3_REMAP_MASK), "AFIO", "MAPR", "TIM3_REMAP", Field},
        {HAL(AFIO_MAPR_TIM3_REMAP_SHIFT), "AFIO", "MAPR", "TIM3_REMAP", Offset},
        {HAL(AFIO_MAPR_TIM3_REMAP_FULL_REMAP), "AFIO", "MAPR", "TIM3_REMAP", Inside},
        {HAL(AFIO_MAPR_TIM4_REMAP), "AFIO", "MAPR", "TIM4_REMAP", Field},
        {HAL(AFIO_MAPR_CAN1_REMAP_MASK), "AFIO", "MAPR", "CAN_REMAP", Field},
        {HAL(AFIO_MAPR_CAN1_REMAP_SHIFT), "AFIO", "MAPR", "CAN_REMAP", Offset},
        {HAL(AFIO_MAPR_CAN1_REMAP_PORTD), "AFIO", "MAPR", "CAN_REMAP", Inside},
        {HAL(AFIO_MAPR_PD01_REMAP), "AFIO", "MAPR", "PD01_REMAP", Field},
        {HAL(AFIO_MAPR_TIM5CH4_IREMAP), "AFIO", "MAPR", "TIM5CH4_IREMAP", Field},
        {HAL(AFIO_MAPR_ADC1_ETRGINJ_REMAP), "AFIO", "MAPR", "ADC1_ETRGINJ_REMAP", Field},
        {HAL(AFIO_MAPR_ADC1_ETRGREG_REMAP), "AFIO", "MAPR", "ADC1_ETRGREG_REMAP", Field},
        {HAL(AFIO_MAPR_ADC2_ETRGINJ_REMAP), "AFIO", "MAPR", "ADC2_ETRGINJ_REMAP", Field},
        {HAL(AFIO_MAPR_ADC2_ETRGREG_REMAP), "AFIO", "MAPR", "ADC2_ETRGREG_REMAP", Field},
        {HAL(AFIO_MAPR_SWJ_MASK), "AFIO", "MAPR", "SWJ_CFG", Field},
        {HAL(AFIO_MAPR_SWJ_SHIFT), "AFIO", "MAPR", "SWJ_CFG", Offset},
        {HAL(AFIO_MAPR_SWJ_CFG_FULL_SWJ_NO_JNTRST), "AFIO", "MAPR", "SWJ_CFG", Inside},
        {HAL(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON), "AFIO", "MAPR", "SWJ_CFG", Inside},
        {HAL(AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_OFF), "AFIO", "MAPR", "SWJ_CFG", Inside},

        {HAL(USART_SR_PE), "USART1", "SR", "PE", Field},
        {HAL(USART_SR_FE), "USART1", "SR", "FE", Field},
        {HAL(USART_SR_NE), "USART1", "SR", "NE", Field},
        {HAL(USART_SR_ORE), "USART1", "SR", "ORE", Field},
        {HAL(USART_SR_IDLE), "USART1", "SR", "IDLE", Field},
        {HAL(USART_SR_RXNE), "USART1", "SR", "RXNE", Field},
        {HAL(USART_SR_TC), "USART1", "SR", "TC", Field},
        {HAL(USART_SR_TXE), "USART1", "SR", "TXE", Field},
        {HAL(USART_SR_LBD), "USART1", "SR", "LBD", Field},
        {HAL(USART_SR_CTS), "USART1", "SR", "CTS", Field},
        {HAL(USART_DR_MASK), "USART1", "DR", "DR", Field},
        {HAL(USART_BRR_FRACTION_BITS), "USART1", "BRR", "DIV_Mantissa", Offset},
        {HAL((1u << USART_BRR_FRACTION_BITS) - 1), "USART1", "BRR", "DIV_Fraction", Field},
        {HAL(USART_CR1_SBK), "USART1", "CR1", "SBK", Field},
        {HAL(USART_CR1_RWU), "USART1", "CR1", "RWU", Field},
        {HAL(USART_CR1_RE), "USART1", "CR1", "RE", Field},
        {HAL(USART_CR1_TE), "USART1", "CR1", "TE", Field},
        {HAL(USART_CR1_IDLEIE), "USART1", "CR1", "IDLEIE", Field},
        {HAL(USART_CR1_RXNEIE), "USART1", "CR1", "RXNEIE", Field},
        {HAL(USART_CR1_TCIE), "USART1", "CR1", "TCIE", Field},
        {HAL(USART_CR1_TXEIE), "USART1", "CR1", "TXEIE", Field},
        {HAL(USART_CR1_PEIE), "USART1", "CR1", "PEIE", Field},
        {HAL(USART_CR1_PS), "USART1", "CR1", "PS", Field},
        {HAL(USART_CR1_PCE), "USART1", "CR1", "PCE", Field},
        {HAL(USART_CR1_WAKE), "USART1", "CR1", "WAKE", Field},
        {HAL(USART_CR1_M), "USART1", "CR1", "M", Field},
        {HAL(USART_CR1_UE), "USART1", "CR1", "UE", Field},
        {HAL(USART_CR2_ADD_MASK), "USART1", "CR2", "ADD", Field},
        {HAL(USART_CR2_LBDL), "USART1", "CR2", "LBDL", Field},
        {HAL(USART_CR2_LBDIE), "USART1", "CR2", "LBDIE", Field},
        {HAL(USART_CR2_LBCL), "USART1", "CR2", "LBCL", Field},
        {HAL(USART_CR2_CPHA), "USART1", "CR2", "CPHA", Field},
        {HAL(USART_CR2_CPOL), "USART1", "CR2", "CPOL", Field},
        {HAL(USART_CR2_CLKEN), "USART1", "CR2", "CLKEN", Field},
        {HAL(USART_CR2_STOP_MASK), "USART1", "CR2", "STOP", Field},
        {HAL(USART_CR2_STOP_SHIFT), "USART1", "CR2", "STOP", Offset},
        {HAL(USART_STOPBITS_0_5), "USART1", "CR2", "STOP", Inside},
        {HAL(USART_STOPBITS_2), "USART1", "CR2", "STOP", Inside},
        {HAL(USART_STOPBITS_1_5), "USART1", "CR2", "STOP", Inside},
        {HAL(USART_CR2_LINEN), "USART1", "CR2", "LINEN", Field},
        {HAL(USART_CR3_EIE), "USART1", "CR3", "EIE", Field},
        {HAL(USART_CR3_IREN), "USART1", "CR3", "IREN", Field},
        {HAL(USART_CR3_IRLP), "USART1", "CR3", "IRLP", Field},
        {HAL(USART_CR3_HDSEL), "USART1", "CR3", "HDSEL", Field},
        {HAL(USART_CR3_NACK), "USART1", "CR3", "NACK", Field},
        {HAL(USART_CR3_SCEN), "USART1", "CR3", "SCEN", Field},
        {HAL(USART_CR3_DMAR), "USART1", "CR3", "DMAR", Field},
        {HAL(USART_CR3_DMAT), "USART1", "CR3", "DMAT", Field},
        {HAL(USART_CR3_RTSE), "USART1", "CR3", "RTSE", Field},
        {HAL(USART_CR3_CTSE), "USART1", "CR3", "CTSE", Field},
        {HAL(USART_CR3_CTSIE), "USART1", "CR3", "CTSIE", Field},
        {HAL(USART_GTPR_PSC_MASK), "USART1", "GTPR", "PSC", Field},
        {HAL(USART_GTPR_GT_MASK), "USART1", "GTPR", "GT", Field},
        {HAL(USART_GTPR_GT_SHIFT), "USART1", "GTPR", "GT", Offset},

        {HAL(DBGMCU_IDCODE_DEV_ID_MASK), "DBG", "IDCODE", "DEV_ID", Field},
        {HAL(DBGMCU_IDCODE_REV_ID_MASK), "DBG", "IDCODE", "REV_ID", Field},
        {HAL(DBGMCU_IDCODE_REV_ID_SHIFT), "DBG", "IDCODE", "REV_ID", Offset},
        {HAL(DBGMCU_CR_SLEEP), "DBG", "CR", "DBG_SLEEP", Field},
        {HAL(DBGMCU_CR_STOP), "DBG", "CR", "DBG_STOP", Field},
        {HAL(DBGMCU_CR_STANDBY), "DBG", "CR", "DBG_STANDBY", Field},
        {HAL(DBGMCU_CR_IWDG_STOP), "DBG", "CR", "DBG_IWDG_STOP", Field},
        {HAL(DBGMCU_CR_WWDG_STOP), "DBG", "CR", "DBG_WWDG_STOP", Field},
        {HAL(DBGMCU_CR_TIM1_STOP), "DBG", "CR", "DBG_TIM1_STOP", Field},
        {HAL(DBGMCU_CR_TIM2_STOP), "DBG", "CR", "DBG_TIM2_STOP", Field},
        {HAL(DBGMCU_CR_TIM5_STOP), "DBG", "CR", "DBG_TIM5_STOP", Field},

        {HAL(USB_EP_CTR_RX), "USB", "EP0R", "CTR_RX", Field},
        {HAL(USB_EP_DTOG_RX), "USB", "EP0R", "DTOG_RX", Field},
        {HAL(USB_EP_STAT_RX), "USB", "EP0R", "STAT_RX", Field},
        {HAL(USB_EP_SETUP), "USB", "EP0R", "SETUP", Field},
        {HAL(USB_EP_TYPE), "USB", "EP0R", "EP_TYPE", Field},
        {HAL(USB_EP_KIND), "USB", "EP0R", "EP_KIND", Field},
        {HAL(USB_EP_CTR_TX), "USB", "EP0R", "CTR_TX", Field},
        {HAL(USB_EP_DTOG_TX), "USB", "EP0R", "DTOG_TX", Field},
        {HAL(USB_EP_STAT_TX), "USB", "EP0R", "STAT_TX", Field},
        {HAL(USB_EP_EA), "USB", "EP0R", "EA", Field},
        {HAL(USB_CNTR_FRES), "USB", "CNTR", "FRES", Field},
        {HAL(USB_CNTR_PDWN), "USB", "CNTR", "PDWN", Field},
        {HAL(USB_CNTR_LPMODE), "USB", "CNTR", "LPMODE", Field},
        {HAL(USB_CNTR_FSUSP), "USB", "CNTR", "FSUSP", Field},
        {HAL(USB_CNTR_RESUME), "USB", "CNTR", "RESUME", Field},
        {HAL(USB_CNTR_ESOFM), "USB", "CNTR", "ESOFM", Field},
        {HAL(USB_CNTR_SOFM), "USB", "CNTR", "SOFM", Field},
        {HAL(USB_CNTR_RESETM), "USB", "CNTR", "RESETM", Field},
        {HAL(USB_CNTR_SUSPM), "USB", "CNTR", "SUSPM", Field},
        {HAL(USB_CNTR_WKUPM), "USB", "CNTR", "WKUPM", Field},
        {HAL(USB_CNTR_ERRM), "USB", "CNTR", "ERRM", Field},
        {HAL(USB_CNTR_PMAOVRM), "USB", "CNTR", "PMAOVRM", Field},
        {HAL(USB_CNTR_CTRM), "USB", "CNTR", "CTRM", Field},
        {HAL(USB_ISTR_EP_ID), "USB", "ISTR", "EP_ID", Field},
        {HAL(USB_ISTR_DIR), "USB", "ISTR", "DIR", Field},
        {HAL(USB_ISTR_ESOF), "USB", "ISTR", "ESOF", Field},
        {HAL(USB_ISTR_SOF), "USB", "ISTR", "SOF", Field},
        {HAL(USB_ISTR_RESET), "USB", "ISTR", "RESET", Field},
        {HAL(USB_ISTR_SUSP), "USB", "ISTR", "SUSP", Field},
        {HAL(USB_ISTR_WKUP), "USB", "ISTR", "WKUP", Field},
        {HAL(USB_ISTR_ERR), "USB", "ISTR", "ERR", Field},
        {HAL(USB_ISTR_PMAOVR), "USB", "ISTR", "PMAOVR", Field},
        {HAL(USB_ISTR_CTR), "USB", "ISTR", "CTR", Field},
        {HAL(USB_FNR_FN), "USB", "FNR", "FN", Field},
        {HAL(USB_DADDR_ADD), "USB", "DADDR", "ADD", Field},
        {HAL(USB_DADDR_EF), "USB", "DADDR", "EF", Field},
        {HAL(USB_BTABLE_MASK), "USB", "BTABLE", "BTABLE", Field},
        {HAL(USB_EP_STAT_RX_SHIFT), "USB", "EP0R", "STAT_RX", Offset},
        {HAL(USB_EP_STAT_TX_SHIFT), "USB", "EP0R", "STAT_TX", Offset},
        {HAL(USB_EP_TYPE_SHIFT), "USB", "EP0R", "EP_TYPE", Offset},

        {HAL(I2C_CR1_PE), "I2C1", "CR1", "PE", Field},
        {HAL(I2C_CR1_SMBUS), "I2C1", "CR1", "SMBUS", Field},
        {HAL(I2C_CR1_SMBTYPE), "I2C1", "CR1", "SMBTYPE", Field},
        {HAL(I2C_CR1_ENARP), "I2C1", "CR1", "ENARP", Field},
        {HAL(I2C_CR1_ENPEC), "I2C1", "CR1", "ENPEC", Field},
        {HAL(I2C_CR1_ENGC), "I2C1", "CR1", "ENGC", Field},
        {HAL(I2C_CR1_NOSTRETCH), "I2C1", "CR1", "NOSTRETCH", Field},
        {HAL(I2C_CR1_START), "I2C1", "CR1", "START", Field},
        {HAL(I2C_CR1_STOP), "I2C1", "CR1", "STOP", Field},
        {HAL(I2C_CR1_ACK), "I2C1", "CR1", "ACK", Field},
        {HAL(I2C_CR1_POS), "I2C1", "CR1", "POS", Field},
        {HAL(I2C_CR1_PEC), "I2C1", "CR1", "PEC", Field},
        {HAL(I2C_CR1_ALERT), "I2C1", "CR1", "ALERT", Field},
        {HAL(I2C_CR1_SWRST), "I2C1", "CR1", "SWRST", Field},
        {HAL(SPI_CR1_CPHA), "SPI1", "CR1", "CPHA", Field},
        {HAL(SPI_CR1_CPOL), "SPI1", "CR1", "CPOL", Field},
        {HAL(SPI_CR1_MSTR), "SPI1", "CR1", "MSTR", Field},
        {HAL(SPI_CR1_BR_MASK), "SPI1", "CR1", "BR", Field},
        {HAL(SPI_CR1_BR_SHIFT), "SPI1", "CR1", "BR", Offset},
        {HAL(SPI_CR1_SPE), "SPI1", "CR1", "SPE", Field},
        {HAL(SPI_CR1_LSBFIRST), "SPI1", "CR1", "LSBFIRST", Field},
        {HAL(SPI_CR1_SSI), "SPI1", "CR1", "SSI", Field},
        {HAL(SPI_CR1_SSM), "SPI1", "CR1", "SSM", Field},
        {HAL(SPI_CR1_RXONLY), "SPI1", "CR1", "RXONLY", Field},
        {HAL(SPI_CR1_DFF), "SPI1", "CR1", "DFF", Field},
        {HAL(SPI_CR1_CRCNEXT), "SPI1", "CR1", "CRCNEXT", Field},
        {HAL(SPI_CR1_CRCEN), "SPI1", "CR1", "CRCEN", Field},
        {HAL(SPI_CR1_BIDIOE), "SPI1", "CR1", "BIDIOE", Field},
        {HAL(SPI_CR1_BIDIMODE), "SPI1", "CR1", "BIDIMODE", Field},
        {HAL(SPI_CR1_BAUDRATE_FPCLK_DIV_256 << SPI_CR1_BR_SHIFT), "SPI1", "CR1", "BR", Inside},
        {HAL(SPI_CR2_RXDMAEN), "SPI2", "CR2", "RXDMAEN", Field},
        {HAL(SPI_CR2_TXDMAEN), "SPI2", "CR2", "TXDMAEN", Field},
        {HAL(SPI_CR2_SSOE), "SPI2", "CR2", "SSOE", Field},
        {HAL(SPI_CR2_ERRIE), "SPI2", "CR2", "ERRIE", Field},
        {HAL(SPI_CR2_RXNEIE), "SPI2", "CR2", "RXNEIE", Field},
        {HAL(SPI_CR2_TXEIE), "SPI2", "CR2", "TXEIE", Field},
        {HAL(SPI_SR_RXNE), "SPI2", "SR", "RXNE", Field},
        {HAL(SPI_SR_TXE), "SPI2", "SR", "TXE", Field},
        {HAL(SPI_SR_CHSIDE), "SPI2", "SR", "CHSIDE", Field},
        {HAL(SPI_SR_UDR), "SPI2", "SR", "UDR", Field},
        {HAL(SPI_SR_CRCERR), "SPI2", "SR", "CRCERR", Field},
        {HAL(SPI_SR_MODF), "SPI2", "SR", "MODF", Field},
        {HAL(SPI_SR_OVR), "SPI2", "SR", "OVR", Field},
        {HAL(SPI_SR_BSY), "SPI2", "SR", "BSY", Field},
        {HAL(SPI_DR_MASK), "SPI2", "DR", "DR", Field},

        {HAL(I2C_SR1_SB), "I2C1", "SR1", "SB", Field},
        {HAL(I2C_SR1_ADDR), "I2C1", "SR1", "ADDR", Field},
        {HAL(I2C_SR1_BTF), "I2C1", "SR1", "BTF", Field},
        {HAL(I2C_SR1_ADD10), "I2C1", "SR1", "ADD10", Field},
        {HAL(I2C_SR1_STOPF), "I2C1", "SR1", "STOPF", Field},
        {HAL(I2C_SR1_RxNE), "I2C1", "SR1", "RxNE", Field},
        {HAL(I2C_SR1_TxE), "I2C1", "SR1", "TxE", Field},
        {HAL(I2C_SR1_BERR), "I2C1", "SR1", "BERR", Field},
        {HAL(I2C_SR1_ARLO), "I2C1", "SR1", "ARLO", Field},
        {HAL(I2C_SR1_AF), "I2C1", "SR1", "AF", Field},
        {HAL(I2C_SR1_OVR), "I2C1", "SR1", "OVR", Field},
        {HAL(I2C_SR1_PECERR), "I2C1", "SR1", "PECERR", Field},
        {HAL(I2C_SR1_TIMEOUT), "I2C1", "SR1", "TIMEOUT", Field},
        {HAL(I2C_SR1_SMBALERT), "I2C1", "SR1", "SMBALERT", Field},
        {HAL(I2C_SR2_MSL), "I2C1", "SR2", "MSL", Field},
        {HAL(I2C_SR2_BUSY), "I2C1", "SR2", "BUSY", Field},
        {HAL(I2C_SR2_TRA), "I2C1", "SR2", "TRA", Field},
        {HAL(I2C_SR2_GENCALL), "I2C1", "SR2", "GENCALL", Field},
        {HAL(I2C_SR2_SMBDEFAULT), "I2C1", "SR2", "SMBDEFAULT", Field},
        {HAL(I2C_SR2_SMBHOST), "I2C1", "SR2", "SMBHOST", Field},
        {HAL(I2C_SR2_DUALF), "I2C1", "SR2", "DUALF", Field},
        {HAL(I2C_CR2_FREQ_MASK), "I2C1", "CR2", "FREQ", Field},
        {HAL(I2C_CR2_ITERREN), "I2C1", "CR2", "ITERREN", Field},
        {HAL(I2C_CR2_ITEVTEN), "I2C1", "CR2", "ITEVTEN", Field},
        {HAL(I2C_CR2_ITBUFEN), "I2C1", "CR2", "ITBUFEN", Field},
        {HAL(I2C_CR2_DMAEN), "I2C1", "CR2", "DMAEN", Field},
        {HAL(I2C_CR2_LAST), "I2C1", "CR2", "LAST", Field},
        {HAL(I2C_OAR1_ADD0), "I2C1", "OAR1", "ADD0", Field},
        {HAL(I2C_OAR1_ADD7_MASK), "I2C1", "OAR1", "ADD7", Field},
        {HAL(I2C_OAR1_ADD10_MASK), "I2C1", "OAR1", "ADD10", Field},
        {HAL(I2C_OAR1_ADDMODE), "I2C1", "OAR1", "ADDMODE", Field},
        {HAL(I2C_DR_MASK), "I2C1", "DR", "DR", Field},
        {HAL(I2C_SR2_PEC_MASK), "I2C1", "SR2", "PEC", Field},
        {HAL(I2C_SR2_PEC_SHIFT), "I2C1", "SR2", "PEC", Offset},
        {HAL(I2C_CCR_CCR_MASK), "I2C1", "CCR", "CCR", Field},
        {HAL(I2C_CCR_DUTY), "I2C1", "CCR", "DUTY", Field},
        {HAL(I2C_CCR_FS), "I2C1", "CCR", "F_S", Field},
        {HAL(I2C_TRISE_MASK), "I2C1", "TRISE", "TRISE", Field},

        {HAL(ADC_SR_AWD), "ADC1", "SR", "AWD", Field},
        {HAL(ADC_SR_EOC), "ADC1", "SR", "EOC", Field},
        {HAL(ADC_SR_JEOC), "ADC1", "SR", "JEOC", Field},
        {HAL(ADC_SR_JSTRT), "ADC1", "SR", "JSTRT", Field},
        {HAL(ADC_SR_STRT), "ADC1", "SR", "STRT", Field},
        {HAL(ADC_CR1_EOCIE), "ADC1", "CR1", "EOCIE", Field},
        {HAL(ADC_CR1_SCAN), "ADC1", "CR1", "SCAN", Field},
        {HAL(ADC_CR1_DISCEN), "ADC1", "CR1", "DISCEN", Field},
        {HAL(ADC_CR1_JDISCEN), "ADC1", "CR1", "JDISCEN", Field},
        {HAL(ADC_CR1_DISCNUM_MASK), "ADC1", "CR1", "DISCNUM", Field},
        {HAL(ADC_CR1_DISCNUM_SHIFT), "ADC1", "CR1", "DISCNUM", Offset},
        {HAL(ADC_CR2_ADON), "ADC1", "CR2", "ADON", Field},
        {HAL(ADC_CR2_CONT), "ADC1", "CR2", "CONT", Field},
        {HAL(ADC_CR2_CAL), "ADC1", "CR2", "CAL", Field},
        {HAL(ADC_CR2_RSTCAL), "ADC1", "CR2", "RSTCAL", Field},
        {HAL(ADC_CR2_DMA), "ADC1", "CR2", "DMA", Field},
        {HAL(ADC_CR2_ALIGN), "ADC1", "CR2", "ALIGN", Field},
        {HAL(ADC_CR2_EXTSEL_MASK), "ADC1", "CR2", "EXTSEL", Field},
        {HAL(ADC_CR2_EXTSEL_SHIFT), "ADC1", "CR2", "EXTSEL", Offset},
        {HAL(ADC_CR2_EXTTRIG), "ADC1", "CR2", "EXTTRIG", Field},
        {HAL(ADC_CR2_SWSTART), "ADC1", "CR2", "SWSTART", Field},
        {HAL(ADC_CR2_TSVREFE), "ADC1", "CR2", "TSVREFE", Field},
        {HAL(ADC_SMPR_SMP_MASK), "ADC1", "SMPR2", "SMP0", Field},
        {HAL(ADC_SMPR_SMP_MASK << (9 * ADC_SMPR_SMP_BITS)), "ADC1", "SMPR2", "SMP9", Field},
        {HAL(ADC_SMPR_SMP_MASK << (7 * ADC_SMPR_SMP_BITS)), "ADC1", "SMPR1", "SMP17", Field},
        {HAL(ADC_SMPR_SMP_239DOT5CYC), "ADC1", "SMPR2", "SMP0", Inside},
        {HAL(ADC_SQR_SQ_MASK), "ADC1", "SQR3", "SQ1", Field},
        {HAL(ADC_SQR_SQ_MASK << (5 * ADC_SQR_SQ_BITS)), "ADC1", "SQR3", "SQ6", Field},
        {HAL(ADC_SQR_SQ_MASK << (5 * ADC_SQR_SQ_BITS)), "ADC1", "SQR2", "SQ12", Field},
        {HAL(ADC_SQR_SQ_MASK << (3 * ADC_SQR_SQ_BITS)), "ADC1", "SQR1", "SQ16", Field},
        {HAL(ADC_SQR1_L_MASK), "ADC1", "SQR1", "L", Field},
        {HAL(ADC_SQR1_L_SHIFT), "ADC1", "SQR1", "L", Offset},
        {HAL(ADC_DR_DATA_MASK), "ADC1", "DR", "DATA", Field},

        {HAL(DAC_CR_EN1), "DAC", "CR", "EN1", Field},
        {HAL(DAC_CR_BOFF1), "DAC", "CR", "BOFF1", Field},
        {HAL(DAC_CR_TEN1), "DAC", "CR", "TEN1", Field},
        {HAL(DAC_CR_TSEL1_MASK), "DAC", "CR", "TSEL1", Field},
        {HAL(DAC_CR_TSEL1_SHIFT), "DAC", "CR", "TSEL1", Offset},
        {HAL(DAC_CR_TSEL1_SW), "DAC", "CR", "TSEL1", Inside},
        {HAL(DAC_CR_WAVE1_MASK), "DAC", "CR", "WAVE1", Field},
        {HAL(DAC_CR_EN2), "DAC", "CR", "EN2", Field},
        {HAL(DAC_CR_BOFF2), "DAC", "CR", "BOFF2", Field},
        {HAL(DAC_CR_TEN2), "DAC", "CR", "TEN2", Field},
        {HAL(DAC_CR_TSEL2_MASK), "DAC", "CR", "TSEL2", Field},
        {HAL(DAC_CR_TSEL2_SHIFT), "DAC", "CR", "TSEL2", Offset},
        {HAL(DAC_CR_TSEL2_SW), "DAC", "CR", "TSEL2", Inside},
        {HAL(DAC_CR_WAVE2_MASK), "DAC", "CR", "WAVE2", Field},
        {HAL(DAC_SWTRIGR_SWTRIG1), "DAC", "SWTRIGR", "SWTRIG1", Field},
        {HAL(DAC_SWTRIGR_SWTRIG2), "DAC", "SWTRIGR", "SWTRIG2", Field},
        {HAL(DAC_DHR12_MASK), "DAC", "DHR12R1", "DACC1DHR", Field},
        {HAL(DAC_DHR12_MASK << DAC_DHR12L_SHIFT), "DAC", "DHR12L2", "DACC2DHR", Field},
        {HAL(DAC_DHR8_MASK), "DAC", "DHR8R2", "DACC2DHR", Field},

        {HAL(TIM_CR1_CEN), "TIM1", "CR1", "CEN", Field},
        {HAL(TIM_CR1_UDIS), "TIM1", "CR1", "UDIS", Field},
        {HAL(TIM_CR1_URS), "TIM1", "CR1", "URS", Field},
        {HAL(TIM_CR1_OPM), "TIM1", "CR1", "OPM", Field},
        {HAL(TIM_CR1_DIR_DOWN), "TIM1", "CR1", "DIR", Field},
        {HAL(TIM_CR1_CMS_MASK), "TIM1", "CR1", "CMS", Field},
        {HAL(TIM_CR1_CMS_CENTER_3), "TIM1", "CR1", "CMS", Inside},
        {HAL(TIM_CR1_ARPE), "TIM1", "CR1", "ARPE", Field},
        {HAL(TIM_CR1_CKD_MASK), "TIM1", "CR1", "CKD", Field},
        {HAL(TIM_CR1_CKD_CK_INT_MUL_4), "TIM1", "CR1", "CKD", Inside},
        {HAL(TIM_DIER_UIE), "TIM1", "DIER", "UIE", Field},
        {HAL(TIM_DIER_CC1IE), "TIM1", "DIER", "CC1IE", Field},
        {HAL(TIM_DIER_CC2IE), "TIM1", "DIER", "CC2IE", Field},
        {HAL(TIM_DIER_CC3IE), "TIM1", "DIER", "CC3IE", Field},
        {HAL(TIM_DIER_CC4IE), "TIM1", "DIER", "CC4IE", Field},
        {HAL(TIM_DIER_TIE), "TIM1", "DIER", "TIE", Field},
        {HAL(TIM_DIER_BIE), "TIM1", "DIER", "BIE", Field},
        {HAL(TIM_SR_UIF), "TIM1", "SR", "UIF", Field},
        {HAL(TIM_SR_CC1IF), "TIM1", "SR", "CC1IF", Field},
        {HAL(TIM_SR_CC2IF), "TIM1", "SR", "CC2IF", Field},
        {HAL(TIM_SR_CC3IF), "TIM1", "SR", "CC3IF", Field},
        {HAL(TIM_SR_CC4IF), "TIM1", "SR", "CC4IF", Field},
        {HAL(TIM_SR_TIF), "TIM1", "SR", "TIF", Field},
        {HAL(TIM_SR_BIF), "TIM1", "SR", "BIF", Field},
        {HAL(TIM_EGR_UG), "TIM1", "EGR", "UG", Field},
        {HAL(TIM_CCMR_CCS_MASK), "TIM1", "CCMR1_Output", "CC1S", Field},
        {HAL(TIM_CCMR_OCPE), "TIM1", "CCMR1_Output", "OC1PE", Field},
        {HAL(TIM_CCMR_OCM_MASK), "TIM1", "CCMR1_Output", "OC1M", Field},
        {HAL(TIM_CCMR_OCM_SHIFT), "TIM1", "CCMR1_Output", "OC1M", Offset},
        {HAL(TIM_CCMR_OCM_MASK << TIM_CCMR_CHANNEL_BITS), "TIM1", "CCMR1_Output", "OC2M", Field},
        {HAL(TIM_CCMR_OCM_MASK << TIM_CCMR_CHANNEL_BITS), "TIM1", "CCMR2_Output", "OC4M", Field},
        {HAL(TIM_CCER_CC1E), "TIM1", "CCER", "CC1E", Field},
        {HAL(TIM_CCER_CC1P), "TIM1", "CCER", "CC1P", Field},
        {HAL(TIM_CCER_CC1E << (3 * TIM_CCER_CHANNEL_BITS)), "TIM1", "CCER", "CC4E", Field},
        {HAL(TIM_BDTR_MOE), "TIM1", "BDTR", "MOE", Field},
        // The general-purpose layout (TIM5) has the same bits.
        {HAL(TIM_CR1_URS), "TIM5", "CR1", "URS", Field},
        {HAL(TIM_DIER_UIE), "TIM5", "DIER", "UIE", Field},
        {HAL(TIM_DIER_CC1IE), "TIM5", "DIER", "CC1IE", Field},
        {HAL(TIM_DIER_CC4IE), "TIM5", "DIER", "CC4IE", Field},
        {HAL(TIM_SR_UIF), "TIM5", "SR", "UIF", Field},
        {HAL(TIM_SR_CC1IF), "TIM5", "SR", "CC1IF", Field},
        {HAL(TIM_SR_CC4IF), "TIM5", "SR", "CC4IF", Field},
        // Input capture, as TIM2 describes it.
        {HAL(TIM_SR_CC1OF), "TIM2", "SR", "CC1OF", Field},
        {HAL(TIM_SR_CC2OF), "TIM2", "SR", "CC2OF", Field},
        {HAL(TIM_SR_CC3OF), "TIM2", "SR", "CC3OF", Field},
        {HAL(TIM_SR_CC4OF), "TIM2", "SR", "CC4OF", Field},
        {HAL(TIM_SR_CC4IF), "TIM2", "SR", "CC4IF", Field},
        {HAL(TIM_DIER_CC4IE), "TIM2", "DIER", "CC4IE", Field},
        {HAL(TIM_CR1_URS), "TIM2", "CR1", "URS", Field},
        {HAL(TIM_CCMR_CCS_MASK), "TIM2", "CCMR1_Input", "CC1S", Field},
        {HAL(TIM_CCMR_ICPSC_MASK), "TIM2", "CCMR1_Input", "IC1PSC", Field},
        {HAL(TIM_CCMR_ICPSC_SHIFT), "TIM2", "CCMR1_Input", "IC1PSC", Offset},
        {HAL(TIM_CCMR_ICF_MASK), "TIM2", "CCMR1_Input", "IC1F", Field},
        {HAL(TIM_CCMR_ICF_SHIFT), "TIM2", "CCMR1_Input", "IC1F", Offset},
        {HAL(TIM_CCMR_CCS_MASK << TIM_CCMR_CHANNEL_BITS), "TIM2", "CCMR2_Input", "CC4S", Field},
        {HAL(TIM_CCMR_ICPSC_MASK << TIM_CCMR_CHANNEL_BITS), "TIM2", "CCMR2_Input", "IC4PSC", Field},
        {HAL(TIM_CCMR_ICF_MASK << TIM_CCMR_CHANNEL_BITS), "TIM2", "CCMR2_Input", "IC4F", Field},
        {HAL(TIM_CCER_CC1P << (3 * TIM_CCER_CHANNEL_BITS)), "TIM2", "CCER", "CC4P", Field},
        {HAL(TIM_CCER_CC1E << (3 * TIM_CCER_CHANNEL_BITS)), "TIM2", "CCER", "CC4E", Field},
    };
    for (const FieldCase& c : cases) {
        const SvdField* field = find_field(c.peripheral, c.reg, c.field);
        // Fatal, since each branch below uses the field. The message gives the full path because a
        // null does not tell which part of it was unknown.
        ASSERT_NE(field, nullptr) << "SVD has no field " << c.peripheral << "." << c.reg << "." << c.field;
        // Built once for the four comparisons below, so that they all report a row in the same
        // form.
        const std::string where = std::string(c.hal) + " vs " + c.peripheral + "." + c.reg + "." + c.field;
        switch (c.check) {
        // Equality in both directions: a mask with a bit too many would disturb a neighbouring
        // field, and one with a bit too few would leave part of its own field behind.
        case Field: EXPECT_EQ(c.value, mask(*field)) << where; break;
        case Inside:
            // Zero has no bit outside any field, so it would pass the next check everywhere and
            // prove nothing. For the same reason an option whose code is 0 cannot have an Inside
            // row.
            EXPECT_NE(c.value, 0u) << where;
            // Shows that the option is already shifted into its field, not that it is the right
            // option. For the STOP field, bits 12 and 13 with mask 0x3000, the value 0x2000
            // passes, while an unshifted 2 has a bit outside the mask and fails.
            EXPECT_EQ(c.value & ~mask(*field), 0u) << where;
            break;
        // Compared with a bit number and not with a mask; for the STOP field that is 12.
        case Offset: EXPECT_EQ(c.value, field->offset) << where; break;
        }
    }
}

// timer_clear_flag writes 1 to every flag it keeps: TIM_SR_FLAGS must be
// exactly the status register's flags, on the advanced and basic layouts.
TEST_F(RegisterMap, TimerStatusFlagsAreTheStatusRegister)
{
    // The status registers are not the same on all three: TIM1 has flags, such as the break flag,
    // that the general-purpose timers lack. One constant serves them all, so it is held against
    // each.
    for (const char* timer : {"TIM1", "TIM2", "TIM5"}) {
        const SvdRegister* sr = find_register(timer, "SR");
        ASSERT_NE(sr, nullptr) << timer;
        uint32_t flags = 0;
        for (const auto& [name, field] : sr->fields) {
            // Gathers the bits of the fields that the SVD lists for the register. Reserved bits
            // belong to no field and stay 0 in the result.
            flags |= mask(field);
        }
        // These flags are cleared by writing 0 and are left alone by writing 1. A flag absent from
        // TIM_SR_FLAGS would be written as 0 whenever another one is cleared, and its event would
        // be lost. The constant therefore has to cover the flags of each timer.
        EXPECT_EQ(TIM_SR_FLAGS & flags, flags) << timer << ": a flag outside TIM_SR_FLAGS";
        if (std::string(timer) == "TIM1") {
            // Equality is asked of TIM1 alone, as it has the fullest set. On TIM2 and TIM5 the
            // constant also has bits that are reserved there, and the check above allows that.
            EXPECT_EQ(TIM_SR_FLAGS, flags);
        }
    }
}

// Every pin's MODE and CNF fields sit where gpio_set_mode writes them, and
// every pin mask is the pin's IDR bit.
TEST_F(RegisterMap, GpioPinFieldsMatch)
{
    // Ordered by pin number, so that the index in the loop ties each mask to the IDR bit of the
    // same number.
    const uint16_t pins[16] = {GPIO0, GPIO1, GPIO2,  GPIO3,  GPIO4,  GPIO5,  GPIO6,  GPIO7,
                               GPIO8, GPIO9, GPIO10, GPIO11, GPIO12, GPIO13, GPIO14, GPIO15};
    for (unsigned pin = 0; pin < 16; pin++) {
        const char* reg = pin < 8 ? "CRL" : "CRH";
        // A configuration register serves eight pins with 4 bits each. Pin 10 is in CRH at (10 %
        // 8) * 4 = 8, so its bits are 8 to 11.
        const unsigned shift = (pin % 8) * GPIO_CR_PIN_BITS;
        // The SVD numbers these fields by pin across both registers, so CRH has MODE8 to MODE15,
        // and the name is built from the pin itself and not from its place in the register.
        const SvdField* mode = find_field("GPIOA", reg, "MODE" + std::to_string(pin));
        const SvdField* cnf = find_field("GPIOA", reg, "CNF" + std::to_string(pin));
        const SvdField* idr = find_field("GPIOA", "IDR", "IDR" + std::to_string(pin));
        ASSERT_TRUE(mode != nullptr && cnf != nullptr && idr != nullptr) << "pin " << pin;
        // The 50 MHz mode has both mode bits set, so once shifted it equals the mask of the whole
        // field: 3 << 8 = 0x300 for pin 10. A mode with a 0 bit in it could not be compared in
        // this way.
        EXPECT_EQ(mask(*mode), uint32_t{GPIO_MODE_OUTPUT_50_MHZ} << shift) << "MODE" << pin;
        // The same comparison with a CNF value that has both bits set. The field sits above the
        // two mode bits, so for pin 10 the result is 3 << (8 + 2) = 0xC00.
        EXPECT_EQ(mask(*cnf), uint32_t{GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN} << (shift + GPIO_CR_CNF_SHIFT)) << "CNF" << pin;
        // The pin mask must be these two fields and nothing more, for pin 10 0x300 | 0xC00 =
        // 0xF00. A wider mask would reach into the next pin's bits, and a narrower one would miss
        // part of its own.
        EXPECT_EQ(mask(*mode) | mask(*cnf), GPIO_CR_PIN_MASK << shift) << "pin " << pin;
        // For pin 10 both sides are 0x400. The braces widen the 16-bit mask to the type of the SVD
        // mask without allowing a narrowing conversion.
        EXPECT_EQ(uint32_t{pins[pin]}, mask(*idr)) << "GPIO" << pin;
    }
}

// --- Clock enable and reset bits ---

struct RccBitCase {
    const char* hal;
    // One number that carries both the register's offset within the RCC and the bit's position in
    // that register; rcc_reg_offset and rcc_bit_mask take it apart again. This is how a call such
    // as rcc_periph_clock_enable finds the right register from a single argument.
    uint32_t reg_bit;
    const char* reg;
    // The SVD's field name, which may differ from the constant: the GPIO ports are IOPA to IOPG
    // there, and RCC_FLTF is FLITFEN.
    const char* field;
};

TEST_F(RegisterMap, ClockEnableAndResetBitsMatch)
{
    // The RCC_ names are clock enables and the RST_ names are resets, so a peripheral on APB1 or
    // APB2 has a row for each, in different registers. The AHB rows are enables without a matching
    // reset. Passing a name of one kind to a call for the other would reach the wrong register,
    // because the offset is part of the number.
    const RccBitCase cases[] = {
        {HAL(RCC_DMA1), "AHBENR", "DMA1EN"},        {HAL(RCC_DMA2), "AHBENR", "DMA2EN"},
        {HAL(RCC_SRAM), "AHBENR", "SRAMEN"},        {HAL(RCC_FLTF), "AHBENR", "FLITFEN"},
        {HAL(RCC_CRC), "AHBENR", "CRCEN"},          {HAL(RCC_FSMC), "AHBENR", "FSMCEN"},
        {HAL(RCC_SDIO), "AHBENR", "SDIOEN"},        {HAL(RCC_AFIO), "APB2ENR", "AFIOEN"},
        {HAL(RCC_GPIOA), "APB2ENR", "IOPAEN"},      {HAL(RCC_GPIOB), "APB2ENR", "IOPBEN"},
        {HAL(RCC_GPIOC), "APB2ENR", "IOPCEN"},      {HAL(RCC_GPIOD), "APB2ENR", "IOPDEN"},
        {HAL(RCC_GPIOE), "APB2ENR", "IOPEEN"},      {HAL(RCC_GPIOF), "APB2ENR", "IOPFEN"},
        {HAL(RCC_GPIOG), "APB2ENR", "IOPGEN"},      {HAL(RCC_ADC1), "APB2ENR", "ADC1EN"},
        {HAL(RCC_ADC2), "APB2ENR", "ADC2EN"},       {HAL(RCC_TIM1), "APB2ENR", "TIM1EN"},
        {HAL(RCC_SPI1), "APB2ENR", "SPI1EN"},       {HAL(RCC_TIM8), "APB2ENR", "TIM8EN"},
        {HAL(RCC_USART1), "APB2ENR", "USART1EN"},   {HAL(RCC_ADC3), "APB2ENR", "ADC3EN"},
        {HAL(RCC_TIM2), "APB1ENR", "TIM2EN"},       {HAL(RCC_TIM3), "APB1ENR", "TIM3EN"},
        {HAL(RCC_TIM4), "APB1ENR", "TIM4EN"},       {HAL(RCC_TIM5), "APB1ENR", "TIM5EN"},
        {HAL(RCC_TIM6), "APB1ENR", "TIM6EN"},       {HAL(RCC_TIM7), "APB1ENR", "TIM7EN"},
        {HAL(RCC_WWDG), "APB1ENR", "WWDGEN"},       {HAL(RCC_SPI2), "APB1ENR", "SPI2EN"},
        {HAL(RCC_SPI3), "APB1ENR", "SPI3EN"},       {HAL(RCC_USART2), "APB1ENR", "USART2EN"},
        {HAL(RCC_USART3), "APB1ENR", "USART3EN"},   {HAL(RCC_UART4), "APB1ENR", "UART4EN"},
        {HAL(RCC_UART5), "APB1ENR", "UART5EN"},     {HAL(RCC_I2C1), "APB1ENR", "I2C1EN"},
        {HAL(RCC_I2C2), "APB1ENR", "I2C2EN"},       {HAL(RCC_USB), "APB1ENR", "USBEN"},
        {HAL(RCC_CAN), "APB1ENR", "CANEN"},         {HAL(RCC_BKP), "APB1ENR", "BKPEN"},
        {HAL(RCC_PWR), "APB1ENR", "PWREN"},         {HAL(RCC_DAC), "APB1ENR", "DACEN"},

        {HAL(RST_AFIO), "APB2RSTR", "AFIORST"},     {HAL(RST_GPIOA), "APB2RSTR", "IOPARST"},
        {HAL(RST_GPIOB), "APB2RSTR", "IOPBRST"},    {HAL(RST_GPIOC), "APB2RSTR", "IOPCRST"},
        {HAL(RST_GPIOD), "APB2RSTR", "IOPDRST"},    {HAL(RST_GPIOE), "APB2RSTR", "IOPERST"},
        {HAL(RST_GPIOF), "APB2RSTR", "IOPFRST"},    {HAL(RST_GPIOG), "APB2RSTR", "IOPGRST"},
        {HAL(RST_ADC1), "APB2RSTR", "ADC1RST"},     {HAL(RST_ADC2), "APB2RSTR", "ADC2RST"},
        {HAL(RST_TIM1), "APB2RSTR", "TIM1RST"},     {HAL(RST_SPI1), "APB2RSTR", "SPI1RST"},
        {HAL(RST_TIM8), "APB2RSTR", "TIM8RST"},     {HAL(RST_USART1), "APB2RSTR", "USART1RST"},
        {HAL(RST_ADC3), "APB2RSTR", "ADC3RST"},     {HAL(RST_TIM2), "APB1RSTR", "TIM2RST"},
        {HAL(RST_TIM3), "APB1RSTR", "TIM3RST"},     {HAL(RST_TIM4), "APB1RSTR", "TIM4RST"},
        {HAL(RST_TIM5), "APB1RSTR", "TIM5RST"},     {HAL(RST_TIM6), "APB1RSTR", "TIM6RST"},
        {HAL(RST_TIM7), "APB1RSTR", "TIM7RST"},     {HAL(RST_WWDG), "APB1RSTR", "WWDGRST"},
        {HAL(RST_SPI2), "APB1RSTR", "SPI2RST"},     {HAL(RST_SPI3), "APB1RSTR", "SPI3RST"},
        {HAL(RST_USART2), "APB1RSTR", "USART2RST"}, {HAL(RST_USART3), "APB1RSTR", "USART3RST"},
        {HAL(RST_UART4), "APB1RSTR", "UART4RST"},   {HAL(RST_UART5), "APB1RSTR", "UART5RST"},
        {HAL(RST_I2C1), "APB1RSTR", "I2C1RST"},     {HAL(RST_I2C2), "APB1RSTR", "I2C2RST"},
        {HAL(RST_USB), "APB1RSTR", "USBRST"},       {HAL(RST_CAN), "APB1RSTR", "CANRST"},
        {HAL(RST_BKP), "APB1RSTR", "BKPRST"},       {HAL(RST_PWR), "APB1RSTR", "PWRRST"},
        {HAL(RST_DAC), "APB1RSTR", "DACRST"},
    };
    for (const RccBitCase& c : cases) {
        const SvdRegister* reg = find_register("RCC", c.reg);
        const SvdField* field = find_field("RCC", c.reg, c.field);
        // Both pointers are used below. The field lookup repeats the register lookup inside, so an
        // unknown register makes both null and an unknown field just the second.
        ASSERT_TRUE(reg != nullptr && field != nullptr) << "SVD has no field RCC." << c.reg << "." << c.field;
        // The offset and the bit are both needed to tell entries apart. RCC_AFIO and RCC_TIM2 are
        // each bit 0 of their register, so their masks are equal, and a mix-up of APB2ENR and
        // APB1ENR would show in the offset alone.
        EXPECT_EQ(rcc_reg_offset(c.reg_bit), reg->offset) << c.hal << " register vs RCC." << c.reg;
        EXPECT_EQ(rcc_bit_mask(c.reg_bit), mask(*field)) << c.hal << " bit vs RCC." << c.reg << "." << c.field;
    }
}

// --- Interrupt request numbers ---

struct IrqCase {
    const char* hal;
    // The request number, counted from 0 at the first device interrupt as the NVIC calls take it,
    // without the 16 system exceptions that precede it in the vector table.
    uint8_t irq;
    // The SVD's name for the line, which can mention more or fewer users than the constant:
    // NVIC_TIM1_UP_IRQ is TIM1_UP_TIM10 there, and NVIC_USB_LP_CAN_RX0_IRQ is CAN1_RX0. The number
    // is what has to agree.
    const char* svd_name;
};

// Works in both directions. The first loop starts from the constants and looks up their numbers in
// the SVD; the second starts from the SVD and looks for requests that no constant covers. A new
// interrupt constant needs a row in the table to be seen by either.
TEST_F(RegisterMap, InterruptNumbersMatch)
{
    const IrqCase cases[] = {
        {HAL(NVIC_WWDG_IRQ), "WWDG"},
        {HAL(NVIC_PVD_IRQ), "PVD"},
        {HAL(NVIC_TAMPER_IRQ), "TAMPER"},
        {HAL(NVIC_RTC_IRQ), "RTC"},
        {HAL(NVIC_FLASH_IRQ), "FLASH"},
        {HAL(NVIC_RCC_IRQ), "RCC"},
        {HAL(NVIC_EXTI0_IRQ), "EXTI0"},
        {HAL(NVIC_EXTI1_IRQ), "EXTI1"},
        {HAL(NVIC_EXTI2_IRQ), "EXTI2"},
        {HAL(NVIC_EXTI3_IRQ), "EXTI3"},
        {HAL(NVIC_EXTI4_IRQ), "EXTI4"},
        {HAL(NVIC_DMA1_CHANNEL1_IRQ), "DMA1_Channel1"},
        {HAL(NVIC_DMA1_CHANNEL2_IRQ), "DMA1_Channel2"},
        {HAL(NVIC_DMA1_CHANNEL3_IRQ), "DMA1_Channel3"},
        {HAL(NVIC_DMA1_CHANNEL4_IRQ), "DMA1_Channel4"},
        {HAL(NVIC_DMA1_CHANNEL5_IRQ), "DMA1_Channel5"},
        {HAL(NVIC_DMA1_CHANNEL6_IRQ), "DMA1_Channel6"},
        {HAL(NVIC_DMA1_CHANNEL7_IRQ), "DMA1_Channel7"},
        {HAL(NVIC_ADC1_2_IRQ), "ADC"},
        {HAL(NVIC_USB_HP_CAN_TX_IRQ), "CAN1_TX"},
        {HAL(NVIC_USB_LP_CAN_RX0_IRQ), "CAN1_RX0"},
        {HAL(NVIC_CAN_RX1_IRQ), "CAN1_RX1"},
        {HAL(NVIC_CAN_SCE_IRQ), "CAN1_SCE"},
        {HAL(NVIC_EXTI9_5_IRQ), "EXTI9_5"},
        {HAL(NVIC_TIM1_BRK_IRQ), "TIM1_BRK_TIM9"},
        {HAL(NVIC_TIM1_UP_IRQ), "TIM1_UP_TIM10"},
        {HAL(NVIC_TIM1_TRG_COM_IRQ), "TIM1_TRG_COM_TIM11"},
        {HAL(NVIC_TIM1_CC_IRQ), "TIM1_CC"},
        {HAL(NVIC_TIM2_IRQ), "TIM2"},
        {HAL(NVIC_TIM3_IRQ), "TIM3"},
        {HAL(NVIC_TIM4_IRQ), "TIM4"},
        {HAL(NVIC_I2C1_EV_IRQ), "I2C1_EV"},
        {HAL(NVIC_I2C1_ER_IRQ), "I2C1_ER"},
        {HAL(NVIC_I2C2_EV_IRQ), "I2C2_EV"},
        {HAL(NVIC_I2C2_ER_IRQ), "I2C2_ER"},
        {HAL(NVIC_SPI1_IRQ), "SPI1"},
        {HAL(NVIC_SPI2_IRQ), "SPI2"},
        {HAL(NVIC_USART1_IRQ), "USART1"},
        {HAL(NVIC_USART2_IRQ), "USART2"},
        {HAL(NVIC_USART3_IRQ), "USART3"},
        {HAL(NVIC_EXTI15_10_IRQ), "EXTI15_10"},
        {HAL(NVIC_RTC_ALARM_IRQ), "RTCAlarm"},
        {HAL(NVIC_USB_WAKEUP_IRQ), "USB_FS_WKUP"},
        {HAL(NVIC_TIM8_BRK_IRQ), "TIM8_BRK_TIM12"},
        {HAL(NVIC_TIM8_UP_IRQ), "TIM8_UP_TIM13"},
        {HAL(NVIC_TIM8_TRG_COM_IRQ), "TIM8_TRG_COM_TIM14"},
        {HAL(NVIC_TIM8_CC_IRQ), "TIM8_CC"},
        {HAL(NVIC_ADC3_IRQ), "ADC3"},
        {HAL(NVIC_FSMC_IRQ), "FSMC"},
        {HAL(NVIC_SDIO_IRQ), "SDIO"},
        {HAL(NVIC_TIM5_IRQ), "TIM5"},
        {HAL(NVIC_SPI3_IRQ), "SPI3"},
        {HAL(NVIC_UART4_IRQ), "UART4"},
        {HAL(NVIC_UART5_IRQ), "UART5"},
        {HAL(NVIC_TIM6_IRQ), "TIM6"},
        {HAL(NVIC_TIM7_IRQ), "TIM7"},
        {HAL(NVIC_DMA2_CHANNEL1_IRQ), "DMA2_Channel1"},
        {HAL(NVIC_DMA2_CHANNEL2_IRQ), "DMA2_Channel2"},
        {HAL(NVIC_DMA2_CHANNEL3_IRQ), "DMA2_Channel3"},
        {HAL(NVIC_DMA2_CHANNEL4_5_IRQ), "DMA2_Channel4_5"},
    };
    // Maps a request number to the constant that has it. Two constants with the same number would
    // share one entry, and the later row would be the one kept.
    std::map<unsigned, const char*> covered;
    for (const IrqCase& c : cases) {
        const auto it = svd_->interrupts.find(c.svd_name);
        // Fatal because the iterator is used next. An SVD that names the line differently fails
        // here rather than in the number check.
        ASSERT_NE(it, svd_->interrupts.end()) << "SVD has no interrupt " << c.svd_name;
        // Widened to the map's type; it also makes a failure print a plain number, where
        // GoogleTest shows an 8-bit value as a character.
        EXPECT_EQ(unsigned{c.irq}, it->second) << c.hal << " vs " << c.svd_name;
        // Filed under the constant's own number and not the SVD's. A wrong constant therefore also
        // leaves its proper number open, and unless another row fills it, the loop below reports
        // that as well.
        covered[c.irq] = c.hal;
    }
    // Every request the SVD knows has a name here; the rest up to 67 are
    // reserved on this line.
    for (const auto& [name, number] : svd_->interrupts) {
        // Looks by number and not by name, so several SVD names for one line are all covered by a
        // single constant.
        EXPECT_TRUE(covered.contains(number)) << "no NVIC_*_IRQ for SVD interrupt " << name << " (" << number << ")";
        // Requests count from 0, so the count has to exceed the highest number: request 67 needs a
        // count of at least 68.
        EXPECT_LT(number, NVIC_IRQ_COUNT) << name;
    }
}

}  // namespace
