#!/usr/bin/env bash
# Runs the Windows installer check (updater/AuthenticodeVerifier.cpp, cross-compiled with
# mingw-w64) under Wine against PE files signed here with osslsigncode and throwaway
# certificates from openssl: a root the Wine prefix is made to trust, a publisher it issued,
# and a self-signed publisher nobody trusts.
# Usage: authenticode_wine.sh SOURCE_DIR WORK_DIR CXX WINDRES WINE OSSLSIGNCODE OPENSSL
set -euo pipefail
src=$1 work=$2 cxx=$3 windres=$4 wine=$5 osslsigncode=$6 openssl=$7
rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$cxx" -std=c++17 -municode -O2 -Wall -Wextra -Werror -I"$src" -static -o probe.exe \
    "$src/tests/updater/authenticodeprobe.cpp" "$src/updater/AuthenticodeVerifier.cpp" \
    -lwintrust -lcrypt32 -lversion
cat > installer.cpp <<'CPP'
int main() { return 0; }
CPP
cat > version.rc <<'RC'
1 VERSIONINFO
FILEVERSION 9,9,9,0
PRODUCTVERSION 9,9,9,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "ProductName", "Test installer"
      VALUE "ProductVersion", "9.9.9"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
"$windres" version.rc -O coff -o version.o
"$cxx" -static -o unsigned.exe installer.cpp version.o
"$cxx" -static -o noversion.exe installer.cpp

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
quiet "$openssl" req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr \
    -subj "/CN=Quorvane Test Publisher"
quiet "$openssl" x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial \
    -out publisher.pem -days 2 -extfile extensions.cnf -extensions publisher
quiet "$openssl" req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem \
    -days 2 -subj "/CN=Untrusted Publisher" -extensions publisher -config openssl.cnf
quiet "$openssl" x509 -in root.pem -outform der -out root.der
quiet "$osslsigncode" sign -certs publisher.pem -ac root.pem -key publisher.key \
    -in unsigned.exe -out trusted.exe
quiet "$osslsigncode" sign -certs publisher.pem -ac root.pem -key publisher.key \
    -in noversion.exe -out trusted-noversion.exe
quiet "$osslsigncode" sign -certs stranger.pem -key stranger.key -in unsigned.exe -out stranger.exe
cp trusted.exe tampered.exe
printf '\x01' | dd of=tampered.exe bs=1 seek=1024 conv=notrunc status=none

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
quiet "$wine" wineboot -i
"$wine" probe.exe trust root.der

failed=0
expect() {
    local name=$1 want=$2
    shift 2
    local got
    got=$("$wine" probe.exe verify "$@" | tr -d '\r') || true
    if [ "$got" = "$want" ]; then
        echo "ok      $name"
    else
        echo "FAILED  $name: '$got', expected '$want'"
        failed=1
    fi
}
expect "unsigned PE refused" "refused the file carries no signature version=9.9.9" unsigned.exe
expect "PE changed after signing refused" \
    "refused the file does not match its signature version=9.9.9" tampered.exe
expect "PE signed by a trusted publisher accepted, version read" \
    "trusted  version=9.9.9" trusted.exe
expect "signed PE without version resource: no version" "trusted  version=" \
    trusted-noversion.exe
expect "pinned publisher name matches" "trusted  version=9.9.9" trusted.exe \
    "Quorvane Test Publisher"
expect "pinned publisher name differs" \
    "refused the file is signed by another publisher version=9.9.9" trusted.exe "Someone Else"
# Wine's trust verification does not check that the chain ends in a trusted root, so the
# refusal of an untrusted publisher cannot be shown here; its verdict is only reported.
echo "info    PE signed by an untrusted publisher: $("$wine" probe.exe verify stranger.exe | tr -d '\r')"
"$(dirname "$wine")/wineserver" -k 2> /dev/null || true
exit $failed
