#!/usr/bin/env bash
# Runs the Windows installer check (verifyWindowsInstaller of updater/AuthenticodeVerifier.cpp,
# the whole of verifyInstaller on Windows but the text conversion), cross-compiled with
# mingw-w64, under Wine against PE files signed here with osslsigncode and throwaway
# certificates from openssl: a root the Wine prefix is made to trust, a publisher it issued (with
# a non-ASCII name), and a self-signed publisher nobody trusts. The check is built three times,
# with settings headers generated from BuildSettings.h.in that differ only in the publisher
# name: none, the publisher's, and another. Every case is asserted.
# Usage: authenticode_wine.sh SOURCE_DIR WORK_DIR SETTINGS_DIR CXX WINDRES WINE OSSLSIGNCODE OPENSSL
#   SETTINGS_DIR holds any/, pinned/ and other/, each with quorvane/BuildSettings.h.
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail
src=$1 work=$2 settings=$3 cxx=$4 windres=$5 wine=$6 osslsigncode=$7 openssl=$8
missing=()
[ -x "$cxx" ] || missing+=(x86_64-w64-mingw32-g++-posix)
[ -x "$windres" ] || missing+=(x86_64-w64-mingw32-windres)
[ -x "$wine" ] || missing+=(wine64)
[ -x "$osslsigncode" ] || missing+=(osslsigncode)
[ -x "$openssl" ] || missing+=(openssl)
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: ${missing[*]} not found; install the packages of scripts/deps/test/updater.txt"
    exit 77
fi
publisher="澜衡 Test Publisher"
if ! grep -qF "#define QUORVANE_PUBLISHER_NAME \"$publisher\"" \
    "$settings/pinned/quorvane/BuildSettings.h"; then
    echo "FAILED  the pinned settings header does not name \"$publisher\""
    exit 1
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"

for kind in any pinned other; do
    "$cxx" -std=c++17 -municode -O2 -Wall -Wextra -Werror -I"$src" -I"$settings/$kind" -static \
        -o "probe-$kind.exe" "$src/tests/updater/authenticodeprobe.cpp" \
        "$src/updater/AuthenticodeVerifier.cpp" -lwintrust -lcrypt32 -lversion
done

cat > installer.cpp <<'CPP'
int main() { return 0; }
CPP
# version.rc: one English translation; translations.rc: a German one first, then English.
version_block() {
    local block=$1 version=$2
    cat <<RC
    BLOCK "$block"
    BEGIN
      VALUE "ProductName", "Test installer"
      VALUE "ProductVersion", "$version"
    END
RC
}
{
    echo '1 VERSIONINFO'
    echo 'FILEVERSION 9,9,9,0'
    echo 'PRODUCTVERSION 9,9,9,0'
    echo 'BEGIN'
    echo '  BLOCK "StringFileInfo"'
    echo '  BEGIN'
    version_block 040904b0 9.9.9
    echo '  END'
    echo '  BLOCK "VarFileInfo"'
    echo '  BEGIN'
    echo '    VALUE "Translation", 0x409, 1200'
    echo '  END'
    echo 'END'
} > version.rc
{
    echo '1 VERSIONINFO'
    echo 'BEGIN'
    echo '  BLOCK "StringFileInfo"'
    echo '  BEGIN'
    version_block 040904b0 6.0.0
    version_block 040704e4 7.0.1
    echo '  END'
    echo '  BLOCK "VarFileInfo"'
    echo '  BEGIN'
    echo '    VALUE "Translation", 0x407, 1252, 0x409, 1200'
    echo '  END'
    echo 'END'
} > translations.rc
"$windres" version.rc -O coff -o version.o
"$windres" translations.rc -O coff -o translations.o
"$cxx" -static -o unsigned.exe installer.cpp version.o
"$cxx" -static -o noversion.exe installer.cpp
"$cxx" -static -o translations.exe installer.cpp translations.o

cat > extensions.cnf <<'CNF'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[publisher]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
cat /etc/ssl/openssl.cnf extensions.cnf > openssl.cnf 2>/dev/null || cp extensions.cnf openssl.cnf
quiet() { "$@" > /dev/null 2>&1; }
quiet "$openssl" req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
    -subj "/CN=Quorvane Test Root" -extensions root -config openssl.cnf
quiet "$openssl" req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr -utf8 \
    -subj "/CN=$publisher"
quiet "$openssl" x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial \
    -out publisher.pem -days 2 -extfile extensions.cnf -extensions publisher
quiet "$openssl" req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem \
    -days 2 -subj "/CN=$publisher" -utf8 -extensions publisher -config openssl.cnf
quiet "$openssl" x509 -in root.pem -outform der -out root.der
sign() { quiet "$osslsigncode" sign -certs publisher.pem -ac root.pem -key publisher.key -in "$1" -out "$2"; }
sign unsigned.exe trusted.exe
sign noversion.exe trusted-noversion.exe
sign translations.exe trusted-translations.exe
quiet "$osslsigncode" sign -certs stranger.pem -key stranger.key -in unsigned.exe -out stranger.exe
cp trusted.exe "澜衡 Setup.exe"
cp trusted.exe tampered.exe
printf '\x01' | dd of=tampered.exe bs=1 seek=1024 conv=notrunc status=none
# The product version 9.9.9 (UTF-16) turned into 9.9.8 after signing.
perl -0777 -pe 's/9\x00\.\x009\x00\.\x009\x00/9\x00.\x009\x00.\x008\x00/' trusted.exe > relabelled.exe
if cmp -s trusted.exe relabelled.exe; then
    echo "FAILED  the product version was not found in trusted.exe"
    exit 1
fi

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wineserver="$(dirname "$wine")/wineserver"
# Each step waits for the prefix's server to finish and save the registry: on a loaded machine
# the set-up of a new prefix can still be running when wineboot returns, and would then write
# over the trusted root that the next step adds.
quiet "$wine" wineboot -i
"$wineserver" -w
"$wine" probe-any.exe trust root.der
"$wineserver" -w

failed=0
expect() {
    local name=$1 probe=$2 file=$3 want=$4
    local got
    got=$("$wine" "probe-$probe.exe" verify "$file" | tr -d '\r') || true
    if [ "$got" = "$want" ]; then
        echo "ok      $name"
    else
        echo "FAILED  $name: '$got', expected '$want'"
        failed=1
    fi
}
expect "unsigned PE refused" any unsigned.exe "refused: the file carries no signature"
expect "PE changed after signing refused" any tampered.exe \
    "refused: the file does not match its signature"
expect "product version changed after signing refused" any relabelled.exe \
    "refused: the file does not match its signature"
expect "PE signed by an untrusted publisher refused" any stranger.exe \
    "refused: the signer is not trusted"
expect "trusted publisher accepted, product version read" any trusted.exe "trusted 9.9.9"
expect "non-ASCII path" any "澜衡 Setup.exe" "trusted 9.9.9"
expect "version of the first translation" any trusted-translations.exe "trusted 7.0.1"
expect "signed PE without version resource refused" any trusted-noversion.exe \
    "refused: the file carries no product version"
expect "pinned publisher name matches" pinned trusted.exe "trusted 9.9.9"
expect "pinned name, untrusted publisher of that name refused" pinned stranger.exe \
    "refused: the signer is not trusted"
expect "pinned publisher name differs" other trusted.exe \
    "refused: the file is signed by another publisher"
"$wineserver" -k 2> /dev/null || true
exit $failed
