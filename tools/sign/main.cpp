// quorvane-sign: signs an installer for release, or checks a signed one. The block format is
// described in updater/InstallerSignature.h. Exit codes: 0 done, 1 failed, 2 bad usage.
#include "InstallerSignature.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char usage[] = "usage: quorvane-sign PRIVATE_KEY.pem FILE [OUTPUT]\n"
                     "         appends the signature block to FILE, or writes the signed copy "
                     "to OUTPUT\n"
                     "       quorvane-sign --verify PUBLIC_KEY.pem FILE\n"
                     "         checks the signature block of FILE\n";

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
    const bool verify = argc > 1 && std::string(argv[1]) == "--verify";
    const int first = verify ? 2 : 1;
    const int operands = argc - first;
    if ((verify && operands != 2) || (!verify && operands != 2 && operands != 3)) {
        std::cerr << usage;
        return 2;
    }

    const std::string keyPath = argv[first];
    const std::string file = argv[first + 1];
    std::string key;
    if (!readText(keyPath, key)) {
        std::cerr << "quorvane-sign: cannot read " << keyPath << "\n";
        return 1;
    }

    std::string message;
    if (verify) {
        if (!InstallerSignature::verifyFile(key, file, message)) {
            std::cerr << "quorvane-sign: " << file << ": " << message << "\n";
            return 1;
        }
        std::cout << file << ": signature valid\n";
        return 0;
    }

    const std::string output = operands == 3 ? argv[first + 2] : file;
    if (!InstallerSignature::signFile(key, file, output, message)) {
        std::cerr << "quorvane-sign: " << file << ": " << message << "\n";
        return 1;
    }
    std::cout << output << ": signed\n";
    return 0;
}
