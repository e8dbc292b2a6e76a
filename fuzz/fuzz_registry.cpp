// SPDX-License-Identifier: MIT
// The registry stand-in's file of any content, read through its Win32-style
// calls: the keys named in the input are opened, their values queried with
// buffers of every size, and the protocol's promises checked (sizes, types,
// terminators, no write past the size given).

#include "fuzzinput.h"

#include "registrystandin.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_file;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

void queryAll(RegistryStandIn::Key key, const std::vector<std::wstring> &names, FuzzInput &input)
{
    static const wchar_t *const fixed[] = {L"", L"EnableLUA", L"libvm_kex_settings32.so"};
    std::vector<std::wstring> all(std::begin(fixed), std::end(fixed));
    all.insert(all.end(), names.begin(), names.end());
    for (const std::wstring &name : all) {
        // Preset to a filler so that the type check tests what queryValue wrote.
        std::uint32_t type = 0xdead;
        std::uint32_t size = 0;
        const long status = RegistryStandIn::queryValue(key, name.c_str(), &type, nullptr, &size);
        if (status != RegistryStandIn::Success) {
            FUZZ_CHECK(status == RegistryStandIn::FileNotFound);
            continue;
        }
        FUZZ_CHECK(type == RegistryStandIn::TypeString || type == RegistryStandIn::TypeExpandString
                   || type == RegistryStandIn::TypeDword || type == RegistryStandIn::TypeMultiString);
        // Sizes count bytes and include the terminator: with a four-byte wchar_t, the text ab
        // takes 12.
        if (type == RegistryStandIn::TypeDword)
            FUZZ_CHECK(size == 4);
        else
            FUZZ_CHECK(size >= sizeof(wchar_t) && size % sizeof(wchar_t) == 0);

        // A buffer of the size offered: a smaller one gets MoreData and no byte past what was offered changes.
        const std::uint32_t offered = input.flag() ? size : input.below(size + 8);
        // Sixteen guard bytes follow the offered ones; they also keep data() non-null when nothing
        // is offered, so the call differs from the size query above.
        std::vector<std::uint8_t> buffer(offered + 16, 0xa5);
        std::uint32_t given = offered;
        const long read = RegistryStandIn::queryValue(key, name.c_str(), &type, buffer.data(), &given);
        FUZZ_CHECK(given == size);
        for (std::uint32_t i = offered; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == 0xa5);
        if (offered < size) {
            FUZZ_CHECK(read == RegistryStandIn::MoreData);
            continue;
        }
        FUZZ_CHECK(read == RegistryStandIn::Success);
        if (type != RegistryStandIn::TypeDword) {
            wchar_t last;
            // The size check above keeps this offset from going below zero; memcpy avoids a
            // misaligned wchar_t read.
            std::memcpy(&last, buffer.data() + size - sizeof(wchar_t), sizeof last);
            FUZZ_CHECK(last == L'\0');
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    // The process id keeps parallel fuzzers from overwriting each other's file.
    g_file = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-registry-" + std::to_string(getpid()) + ".reg";
    setenv("REGISTRY_STANDIN_FILE", g_file.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Eight bytes of decisions (which keys, which values, buffer sizes), then the file.
    const size_t header = size < 8 ? size : 8;
    const QByteArray file(reinterpret_cast<const char *>(data) + header, int(size - header));
    {
        // The inner scope closes and so flushes the stream before the first key is opened.
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(file.constData(), file.size());
    }
    FuzzInput decisions(data, header);
    const uint8_t mask = decisions.byte();

    // Fixed keys, and every key and value the file names, as written.
    static const wchar_t *const keys[] = {
        L"", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
        L"Software\\Velmora\\KEX\\Delay Loading\\100", L"Software", L"a\\b"};
    std::vector<std::wstring> paths;
    for (int i = 0; i < 5; ++i) {
        // Bits 0 to 4 pick the fixed keys: a mask of 5 adds the first and the third.
        if (mask & (1 << i))
            paths.emplace_back(keys[i]);
    }
    std::vector<std::wstring> names;
    const QString text = QString::fromUtf8(file);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // The limit counts the fixed keys too, so with all five chosen the file adds at most
        // three.
        if (trimmed.startsWith(QLatin1Char('[')) && paths.size() < 8) {
            QString path = trimmed.mid(1, trimmed.size() - 2);
            const int slash = path.indexOf(QLatin1Char('\\'));
            // The root is cut off because paths are opened relative to localMachine:
            // [HKEY_LOCAL_MACHINE\Software] gives Software, and a line without a backslash gives
            // an empty path.
            paths.push_back(wide(slash < 0 ? QString() : path.mid(slash + 1)));
        } else if (trimmed.startsWith(QLatin1Char('"')) && names.size() < 8) {
            names.push_back(wide(trimmed.mid(1, trimmed.indexOf(QLatin1Char('"'), 1) - 1)));
        }
    }

    for (const std::wstring &path : paths) {
        RegistryStandIn::Key key = nullptr;
        const long status = RegistryStandIn::openKey(RegistryStandIn::localMachine(), path.c_str(), 0,
                                                     RegistryStandIn::KeyRead, &key);
        if (status != RegistryStandIn::Success) {
            FUZZ_CHECK(status == RegistryStandIn::FileNotFound && key == nullptr);
            continue;
        }
        FUZZ_CHECK(key != nullptr);
        // A new reader over the same header starts each key from the same bytes, however many the
        // previous key used up.
        FuzzInput choices(data, header);
        queryAll(key, names, choices);
        // The same key again, relative to itself.
        RegistryStandIn::Key again = nullptr;
        FUZZ_CHECK(RegistryStandIn::openKey(key, L"", 0, RegistryStandIn::KeyRead, &again) == RegistryStandIn::Success);
        FUZZ_CHECK(RegistryStandIn::closeKey(again) == RegistryStandIn::Success);
        FUZZ_CHECK(RegistryStandIn::closeKey(key) == RegistryStandIn::Success);
        // Two opens allow two closes; the third must be refused.
        FUZZ_CHECK(RegistryStandIn::closeKey(key) == RegistryStandIn::InvalidHandle);
    }
    return 0;
}
