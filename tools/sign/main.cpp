// quorvane-sign: signs an installer for release as a given version, or checks a signed one and
// names the version it was signed as. The block format is described in
// updater/InstallerSignature.h. Exit codes: 0 done, 1 failed, 2 bad usage.
#include "updater/InstallerSignature.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char usage[] = "usage: quorvane-sign --version VERSION PRIVATE_KEY.pem FILE [OUTPUT]\n"
                     "         appends the signature block for release VERSION to FILE, or\n"
                     "         writes the signed copy to OUTPUT\n"
                     "       quorvane-sign --verify PUBLIC_KEY.pem FILE\n"
                     "         checks the signature block of FILE and prints its version\n";

// Opens in binary mode so that the bytes arrive unchanged on platforms that translate line
// endings. The result is false when the file cannot be opened; an empty file gives an empty text
// and true.
bool readText(const std::string &path, std::string &text)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return false;
    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool verify = !arguments.empty() && arguments[0] == "--verify";
    // The size test makes a lone --version fall through to the usage message, so arguments[1]
    // exists whenever sign is true.
    const bool sign = arguments.size() >= 2 && arguments[0] == "--version";
    // Index of the key path: 1 after --verify, 2 after --version and its value.
    const std::size_t first = verify ? 1 : 2;
    // The subtraction is unsigned, so it is guarded: with no arguments, 0 - 2 would wrap to a huge
    // count. Signing with a key and a file gives 4 - 2 = 2 operands, and 3 with OUTPUT.
    const std::size_t operands = arguments.size() >= first ? arguments.size() - first : 0;
    // Must come before the operands are indexed below, since it guarantees that the key and file
    // are present.
    if ((!verify && !sign) || (verify && operands != 2) ||
        (sign && operands != 2 && operands != 3)) {
        std::cerr << usage;
        return 2;
    }

    const std::string &keyPath = arguments[first];
    const std::string &file = arguments[first + 1];
    std::string key;
    if (!readText(keyPath, key)) {
        std::cerr << "quorvane-sign: cannot read " << keyPath << "\n";
        return 1;
    }

    std::string message;
    if (verify) {
        std::string version;
        if (!InstallerSignature::verifyFile(key, file, version, message)) {
            std::cerr << "quorvane-sign: " << file << ": " << message << "\n";
            return 1;
        }
        std::cout << file << ": signature valid, version " << version << "\n";
        return 0;
    }

    const std::string &version = arguments[1];
    // Without OUTPUT, signFile gets the same path as source and destination.
    const std::string &output = operands == 3 ? arguments[first + 2] : file;
    if (!InstallerSignature::signFile(key, file, output, version, message)) {
        std::cerr << "quorvane-sign: " << file << ": " << message << "\n";
        return 1;
    }
    std::cout << output << ": signed as version " << version << "\n";
    return 0;
}
