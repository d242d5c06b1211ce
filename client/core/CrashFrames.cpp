// Frame description for crash reports: /proc/self/maps and ELF64 symbol tables read with
// open/pread/read only.
#include "client/core/CrashFrames.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vela::core {

namespace {

using Mapping = TMapsEntry;

// Loops over pread until all bytes are read, retrying on EINTR. pread does not move the
// descriptor's offset. An error or end of file (n == 0) returns false, so a truncated file fails
// instead of leaving a partly filled struct.
bool ReadFully(int fd, void* to, std::size_t size, std::uint64_t at) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Parses lowercase hex digits only and leaves p on the first other character. For "7f3a-..." it
// returns 0x7f3a with p on '-'. With no digits it returns 0 and p does not move. There is no
// overflow check; values wrap.
std::uint64_t ParseHex(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            break;
        value = value * 16 + digit;
    }
    return value;
}

// Moves past the current field and the spaces after it; at end it stays at end.
void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool MatchLine(const char* line, const char* end, std::uintptr_t pc, Mapping& out) {
    const char* p = line;
    const std::uint64_t start = ParseHex(p, end);
    if (p >= end || *p != '-') return false;
    ++p;
    const std::uint64_t stop = ParseHex(p, end);
    // The range is half-open, so a pc equal to stop belongs to the next mapping.
    if (pc < start || pc >= stop) return false;
    SkipField(p, end);  // to perms
    SkipField(p, end);  // to offset
    const std::uint64_t offset = ParseHex(p, end);
    SkipField(p, end);  // to dev
    SkipField(p, end);  // to inode
    SkipField(p, end);  // to path (may be empty)
    out.start = start;
    out.fileOffset = offset;
    std::size_t n = 0;
    // The path is copied up to sizeof(out.path) - 1 bytes; n + 1 reserves room for the terminator,
    // and a longer path is cut off.
    for (; p < end && n + 1 < sizeof(out.path); ++p)
        out.path[n++] = *p;
    out.path[n] = '\0';
    return true;
}

// Opens the maps file afresh for each lookup, retrying on EINTR, and always closes it again.
bool FindMapping(std::uintptr_t pc, Mapping& out) {
    int fd;
    do {
        fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool found = FindMappingIn(fd, pc, out);
    ::close(fd);
    return found;
}

// Returns the part after the last '/': "/usr/lib/libc.so.6" gives "libc.so.6". A path without '/'
// is returned whole.
const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// The symbol of `file` (open) that contains the virtual address; its name goes to `name`.
bool FindSymbol(int fd, const Elf64_Ehdr& header, std::uint64_t address, char* name, std::size_t nameSize,
                std::uint64_t& symbolStart) {
    // The full symbol table when the file has one, else the dynamic one.
    Elf64_Shdr symbols{};
    bool haveSymbols = false;
    // The first pass looks for SHT_SYMTAB and the second, reached only if none is found, for
    // SHT_DYNSYM. The entry-size check rejects tables whose layout is not Elf64_Sym.
    for (int pass = 0; pass < 2 && !haveSymbols; ++pass) {
        const std::uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr section{};
            if (!ReadFully(fd, &section, sizeof(section),
                           header.e_shoff + std::uint64_t{i} * header.e_shentsize))
                return false;
            if (section.sh_type == wanted && section.sh_entsize == sizeof(Elf64_Sym)) {
                symbols = section;
                haveSymbols = true;
                break;
            }
        }
    }
    if (!haveSymbols) return false;
    Elf64_Shdr strings{};
    // sh_link names the symbol table's string section. It is bounds-checked against e_shnum before
    // its header is read.
    if (symbols.sh_link >= header.e_shnum ||
        !ReadFully(fd, &strings, sizeof(strings),
                   header.e_shoff + std::uint64_t{symbols.sh_link} * header.e_shentsize))
        return false;

    // Symbols are read 128 at a time into a stack array, so no heap is used for any table size.
    Elf64_Sym chunk[128];
    const std::uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
    bool found = false;
    Elf64_Sym best{};
    for (std::uint64_t first = 0; first < count && !found; first += 128) {
        const std::uint64_t n = count - first < 128 ? count - first : 128;
        if (!ReadFully(fd, chunk, n * sizeof(Elf64_Sym), symbols.sh_offset + first * sizeof(Elf64_Sym)))
            return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            const Elf64_Sym& s = chunk[i];
            // Only defined function symbols with a non-zero size can match; the first one
            // containing the address wins.
            if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || s.st_size == 0) continue;
            if (address >= s.st_value && address < s.st_value + s.st_size) {
                best = s;
                found = true;
                break;
            }
        }
    }
    if (!found || best.st_name >= strings.sh_size) return false;
    // The name is clipped both to the buffer and to the bytes left in the string table. For
    // st_name 100 and sh_size 110, at most 10 bytes are read.
    std::size_t length = nameSize - 1;
    if (strings.sh_size - best.st_name < length) length = strings.sh_size - best.st_name;
    if (!ReadFully(fd, name, length, strings.sh_offset + best.st_name)) return false;
    name[length] = '\0';
    symbolStart = best.st_value;
    // An empty name counts as not found.
    return name[0] != '\0';
}

// Maps a file offset to the virtual address the file's program headers give it; false when no
// loaded segment holds it.
bool FileOffsetToAddress(int fd, const Elf64_Ehdr& header, std::uint64_t offset, std::uint64_t& address) {
    // Only PT_LOAD segments are tried. For offset 0x1234 in a segment with p_offset 0x1000 and
    // p_vaddr 0x401000, the address is 0x402234.
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!ReadFully(fd, &segment, sizeof(segment), header.e_phoff + std::uint64_t{i} * header.e_phentsize))
            return false;
        if (segment.p_type == PT_LOAD && offset >= segment.p_offset &&
            offset < segment.p_offset + segment.p_filesz) {
            address = offset - segment.p_offset + segment.p_vaddr;
            return true;
        }
    }
    return false;
}

// Only absolute paths are opened, so an anonymous mapping (empty path) or "[stack]" falls back to
// the caller's raw offset.
bool DescribeFromFile(const Mapping& mapping, std::uint64_t fileOffset, bool returnAddress, SafeText& out) {
    if (mapping.path[0] != '/') return false;
    int fd;
    do {
        fd = ::open(mapping.path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool described = DescribeFromElf(fd, fileOffset, returnAddress, out);
    ::close(fd);
    return described;
}

}  // namespace

bool DescribeFromElf(int fd, std::uint64_t fileOffset, bool returnAddress, SafeText& out) {
    Elf64_Ehdr header{};
    std::uint64_t address = 0;
    std::uint64_t symbolStart = 0;
    char name[512];
    // The header must be ELF64 with the standard section and program header entry sizes before any
    // table is walked. For a return address the lookup uses address - 1, so a call that is the
    // last instruction of a function resolves to that function rather than the next one.
    const bool ok =
        ReadFully(fd, &header, sizeof(header), 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) &&
        header.e_phentsize == sizeof(Elf64_Phdr) && FileOffsetToAddress(fd, header, fileOffset, address) &&
        FindSymbol(fd, header, returnAddress ? address - 1 : address, name, sizeof(name), symbolStart);
    if (!ok) return false;
    out.Add(name);
    out.Add(" + ");
    // The printed offset is measured from the unadjusted address, in decimal.
    out.AddDecimal(address - symbolStart);
    return true;
}

bool FindMappingIn(int fd, std::uintptr_t pc, TMapsEntry& out) {
    // The buffer holds one full line with the longest mapped path plus its other fields. Lines are
    // matched one at a time and the unfinished tail is carried into the next read.
    char buffer[kMaxMappedPath + 256];
    std::size_t filled = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + filled, sizeof(buffer) - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
        std::size_t from = 0;
        for (std::size_t i = 0; i < filled; ++i) {
            if (buffer[i] != '\n') continue;
            if (MatchLine(buffer + from, buffer + i, pc, out)) {
                found = true;
                break;
            }
            // from marks the start of the first line not yet matched; the bytes before it are
            // dropped by the memmove below.
            from = i + 1;
        }
        if (found) break;
        // If a full buffer holds no newline, the line cannot fit. The whole buffer is discarded
        // and scanning continues at the following data.
        if (from == 0 && filled == sizeof(buffer)) from = filled;  // an overlong line: skip it
        std::memmove(buffer, buffer + from, filled - from);
        filled -= from;
    }
    return found;
}

void DescribeFrameSafely(std::uintptr_t pc, bool returnAddress, SafeText& out) {
    Mapping mapping;
    if (!FindMapping(pc, mapping)) {
        out.Add("???");
        return;
    }
    // The pc is turned into a file offset: pc 0x7f0000001234 in a mapping starting at
    // 0x7f0000000000 with offset 0x2000 gives 0x3234.
    const std::uint64_t fileOffset = pc - mapping.start + mapping.fileOffset;
    if (DescribeFromFile(mapping, fileOffset, returnAddress, out)) return;
    out.Add(mapping.path[0] ? BaseName(mapping.path) : "???");
    out.Add(" + 0x");
    out.AddHex(fileOffset);
}

}  // namespace vela::core
