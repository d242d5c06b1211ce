// vela-sipparse: reads one SIP message (a file, or standard input) and prints the fields the phone
// reads from it, one per line as Name=value. CR, LF, tab, backslash and other bytes outside printable
// ASCII are written as \r, \n, \t, \\ and \xNN so that every field stays on its line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "client/voice/SipMessage.h"
#include "client/voice/SipMessageFields.h"

namespace {

std::string Escape(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (u < 0x20 || u >= 0x7F) {
                    out += "\\x";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

int Usage() {
    std::cerr << "usage: vela-sipparse [FILE]\n"
                 "Reads one SIP message from FILE (or standard input when FILE is absent or \"-\")\n"
                 "and prints the fields the phone reads from it as Name=value lines.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) return Usage();
    const std::string arg = argc == 2 ? argv[1] : "-";
    if (arg == "-h" || arg == "--help") return Usage();
    std::string text;
    if (arg == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(arg, std::ios::binary);
        if (!in) {
            std::cerr << "vela-sipparse: cannot read " << arg << "\n";
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const vela::voice::TSipMessage message(text);
    for (const auto& field : vela::voice::SipMessageFields(message))
        std::cout << field.Name << '=' << Escape(field.Value) << '\n';
    return 0;
}
