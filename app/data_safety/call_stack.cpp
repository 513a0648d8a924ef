/*
 * Describes the current call stack as text lines, for the frames outside the caller's own code.
 * backtrace gives up to 64 return addresses; dladdr1 maps each to its loaded file and base; the
 * file's full ELF symbol table, read from a read-only mapping and cached per file for one walk,
 * names the function containing it, with the nearest exported symbol as a fallback. Frames up to
 * the innermost one in `own` (or in frames itself) are dropped, and the rest are formatted one
 * line each.
 */
#include "app/data_safety/call_stack.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <memory>
#include <optional>
#include <vector>

namespace call_stack {
// Hands back the name as given when demangling fails (non-zero status), so a plain C name such as
// "main" comes back unchanged.
QString demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc when given no buffer, hence std::free as the
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

namespace {

QString hex(quintptr value) { return QStringLiteral("0x") + QString::number(value, 16); }

struct FoundSymbol {
    QString name;  // mangled
    quintptr start = 0;
};

// The full symbol table (.symtab) of one ELF file of this process, mapped read-only. Every offset
// and size read from the file is checked against the mapping before it is used.
class SymbolTable {
public:
    explicit SymbolTable(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly)) return;
        size_ = static_cast<quint64>(file_.size());
        data_ = file_.map(0, file_.size());
        // A failed mapping or a file shorter than one ELF header leaves the table empty, so find
        // returns nothing.
        if (!data_ || size_ < sizeof(ElfW(Ehdr))) return;
        const auto* header = at<ElfW(Ehdr)>(0);
        // Only files of the process's own word size with standard section header size are read,
        // since the ElfW structures match that layout.
        if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
            header->e_shentsize != sizeof(ElfW(Shdr)))
            return;
        // Shared objects and position-independent programs hold symbol values relative to their
        // load base.
        relocatable_ = header->e_type == ET_DYN;
        // The first usable SHT_SYMTAB wins; a stripped file has none and leaves symbol_count_ at
        // 0.
        for (quint64 i = 0; i < header->e_shnum; ++i) {
            const auto* section = at<ElfW(Shdr)>(header->e_shoff + i * sizeof(ElfW(Shdr)));
            if (!section || section->sh_type != SHT_SYMTAB || section->sh_entsize != sizeof(ElfW(Sym))) continue;
            // sh_link is the index of the section holding this table's names; an index past the
            // header count gives no strings.
            const auto* strings = section->sh_link < header->e_shnum
                                      ? at<ElfW(Shdr)>(header->e_shoff + section->sh_link * sizeof(ElfW(Shdr)))
                                      : nullptr;
            if (!strings || !fits(section->sh_offset, section->sh_size) || !fits(strings->sh_offset, strings->sh_size))
                return;
            symbols_ = at<ElfW(Sym)>(section->sh_offset);
            symbol_count_ = section->sh_size / sizeof(ElfW(Sym));
            names_ = reinterpret_cast<const char*>(data_ + strings->sh_offset);
            names_size_ = strings->sh_size;
            return;
        }
    }

    // The function symbol containing `address` of an object loaded at `base`.
    std::optional<FoundSymbol> find(quintptr address, quintptr base) const {
        // E.g. base 0x7f0000000000 and address 0x7f0000001234 give wanted 0x1234 in a relocatable
        // file.
        const quintptr wanted = relocatable_ ? address - base : address;
        for (quint64 i = 0; i < symbol_count_; ++i) {
            const ElfW(Sym)& symbol = symbols_[i];
            if ((symbol.st_info & 0xf) != STT_FUNC || symbol.st_value == 0) continue;
            // Matches [st_value, st_value + st_size); a symbol of size 0 never matches, as the
            // unsigned difference is never below 0.
            if (wanted < symbol.st_value || wanted - symbol.st_value >= symbol.st_size) continue;
            if (symbol.st_name >= names_size_) return std::nullopt;
            const char* name = names_ + symbol.st_name;
            const size_t length = strnlen(name, names_size_ - symbol.st_name);
            // A name that runs to the end of the string table without a terminator is refused, as
            // is an empty one.
            if (length == 0 || length == names_size_ - symbol.st_name) return std::nullopt;
            return FoundSymbol{QString::fromLatin1(name, static_cast<qsizetype>(length)),
                               relocatable_ ? symbol.st_value + base : symbol.st_value};
        }
        return std::nullopt;
    }

private:
    // Written as a subtraction so that offset + length cannot overflow.
    bool fits(quint64 offset, quint64 length) const { return offset <= size_ && length <= size_ - offset; }
    template <typename T>
    const T* at(quint64 offset) const {
        return fits(offset, sizeof(T)) ? reinterpret_cast<const T*>(data_ + offset) : nullptr;
    }

    QFile file_;
    const uchar* data_ = nullptr;
    quint64 size_ = 0;
    bool relocatable_ = false;
    const ElfW(Sym)* symbols_ = nullptr;
    quint64 symbol_count_ = 0;
    const char* names_ = nullptr;
    quint64 names_size_ = 0;
};

// Where a return address lies: its file, the file's load address and the function containing it.
struct FrameSymbol {
    QString file;
    quintptr base = 0;
    std::optional<FoundSymbol> function;
};

std::optional<FrameSymbol> symbol_of(quintptr address, QHash<QString, std::shared_ptr<SymbolTable>>& tables) {
    // A return address: the call lies just before it, and a call that ends its function returns
    // to the first byte of the next one.
    const quintptr call = address - 1;
    Dl_info info{};
    void* entry = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(call), &info, &entry, RTLD_DL_SYMENT) == 0) return std::nullopt;
    FrameSymbol symbol{info.dli_fname ? QFile::decodeName(info.dli_fname) : QString(),
                       reinterpret_cast<quintptr>(info.dli_fbase), std::nullopt};

    // The program itself is read through /proc: the name it was started by may be relative.
    const bool program = info.dli_fname && std::strcmp(info.dli_fname, program_invocation_name) == 0;
    // Keyed by file name, so each file is opened and mapped once per walk.
    std::shared_ptr<SymbolTable>& table = tables[symbol.file];
    if (!table) table = std::make_shared<SymbolTable>(program ? QStringLiteral("/proc/self/exe") : symbol.file);
    symbol.function = table->find(call, symbol.base);
    // The nearest exported symbol names the frame only when the frame lies within it.
    const auto* exported = static_cast<const ElfW(Sym)*>(entry);
    const auto exported_start = reinterpret_cast<quintptr>(info.dli_saddr);
    if (!symbol.function && info.dli_sname && exported && call >= exported_start &&
        call - exported_start < exported->st_size)
        symbol.function = FoundSymbol{QString::fromLatin1(info.dli_sname), exported_start};
    return symbol;
}

QString frame_text(quintptr address, const std::optional<FrameSymbol>& symbol) {
    const QString where = QStringLiteral(" [") + hex(address) + QLatin1Char(']');
    // Without a file: just "[0x…]", with the leading blank cut.
    if (!symbol) return where.mid(1);
    // With a file but no function the offset is from the load base, e.g. "libx.so(+0x1a2b)
    // [0x7f…]".
    if (!symbol->function) return symbol->file + QStringLiteral("(+") + hex(address - symbol->base) + QLatin1Char(')') + where;
    // The offset here is from the function's start, so it reads "file(name+0x1c) [address]".
    return symbol->file + QLatin1Char('(') + demangled(symbol->function->name.toLatin1().constData()) +
           QLatin1Char('+') + hex(address - symbol->function->start) + QLatin1Char(')') + where;
}

}  // namespace

QStringList frames(const void* own) {
    void* addresses[64];
    // A stack deeper than 64 frames is cut at its innermost 64.
    const int count = ::backtrace(addresses, 64);
    QHash<QString, std::shared_ptr<SymbolTable>> tables;
    std::vector<std::optional<FrameSymbol>> symbols;
    symbols.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) symbols.push_back(symbol_of(reinterpret_cast<quintptr>(addresses[i]), tables));

    // The innermost frame in `function`, or -1.
    const auto frame_in = [&](const void* function) {
        const auto start = reinterpret_cast<quintptr>(function);
        for (int i = 0; i < count; ++i)
            if (symbols[static_cast<size_t>(i)] && symbols[static_cast<size_t>(i)]->function &&
                symbols[static_cast<size_t>(i)]->function->start == start)
                return i;
        return -1;
    };
    // Finds this function by its own address, so the walk's own frame and everything inside
    // backtrace are dropped.
    const int this_frame = frame_in(reinterpret_cast<const void*>(&frames));
    int last_own = own ? frame_in(own) : -1;
    // E.g. this_frame 1 and own at 3 keep frames 4 onward; own missing (-1) or inside the walk
    // cuts at this frame.
    if (last_own < this_frame) last_own = this_frame;
    if (last_own < 0) last_own = 0;  // no symbols: the walk's own frame is the first one

    QStringList lines;
    for (int i = last_own + 1; i < count; ++i)
        lines << frame_text(reinterpret_cast<quintptr>(addresses[i]), symbols[static_cast<size_t>(i)]);
    return lines;
}

}  // namespace call_stack
