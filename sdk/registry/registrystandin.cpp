// SPDX-License-Identifier: MIT
#include "registrystandin.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

// Answers read-only registry queries from a text file, parsed again for each key opened and each
// query on the root. openKey joins the parent's path with the subkey, and readKey scans the whole
// file, tracking the current section and collecting the values of the wanted key. The resulting
// KeyRecord lives on the heap; its address is the handle, listed in g_handles under g_handlesMutex
// until closeKey removes and frees it. queryValue works on a private copy from snapshot, so it
// holds no lock while filling the caller's buffer.
static_assert(sizeof(wchar_t) == 4, "the stand-in stores texts as UTF-32 wchar_t units");

namespace RegistryStandIn {
namespace {

struct Value
{
    std::uint32_t type = TypeNone;
    std::vector<std::uint8_t> data;
};

// One opened key: its folded path below HKEY_LOCAL_MACHINE and its values,
// read when it was opened.
struct KeyRecord
{
    // Empty means the root; openKey appends a backslash and the subkey to form a child's path.
    std::wstring path;
    std::map<std::wstring, Value> values; // by folded name
};

// Compared by value and never dereferenced. The detour through uintptr_t widens the 32-bit number
// to pointer size without sign extension.
const auto LocalMachineHandle = reinterpret_cast<Key>(static_cast<std::uintptr_t>(0x80000002u));
const std::wstring LocalMachineName = L"hkey_local_machine";

// Handles given out and not yet closed, so that a stale or foreign handle
// gives InvalidHandle rather than touching freed memory.
std::mutex g_handlesMutex;
std::unordered_set<KeyRecord *> g_handles;

// Key and value names compare case-insensitively; ASCII letters only.
std::wstring folded(std::wstring text)
{
    for (wchar_t &c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF fail.
std::optional<std::wstring> decodeUtf8(const std::string &bytes)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::uint32_t c;
        std::size_t length;
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        if (i + length > bytes.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six low bits: E2 82 AC starts as 2, becomes 0x82, then
            // 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, so the first entry goes unused. C0 80 decodes to 0, below
        // the 0x80 that a two-byte form must reach, and is refused as overlong.
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

// Reads lines of the form of a registry export; see registrystandin.h.
class Parser
{
public:
    explicit Parser(const std::wstring &line) : m_line(line) {}

    void skipBlanks()
    {
        while (m_pos < m_line.size() && (m_line[m_pos] == L' ' || m_line[m_pos] == L'\t'))
            ++m_pos;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_pos == m_line.size();
    }
    // The word must be given in lower case, since only the line is folded. On a mismatch nothing
    // but leading blanks has been consumed, so callers can try one alternative after another.
    bool take(const wchar_t *word)
    {
        skipBlanks();
        const std::size_t length = std::wcslen(word);
        if (folded(m_line.substr(m_pos, length)) != word)
            return false;
        m_pos += length;
        return true;
    }
    // A double-quoted text with the escapes \\ and \".
    std::optional<std::wstring> quoted()
    {
        skipBlanks();
        if (m_pos >= m_line.size() || m_line[m_pos] != L'"')
            return std::nullopt;
        std::wstring text;
        for (++m_pos; m_pos < m_line.size(); ++m_pos) {
            wchar_t c = m_line[m_pos];
            if (c == L'"') {
                ++m_pos;
                return text;
            }
            if (c == L'\\') {
                if (++m_pos == m_line.size())
                    return std::nullopt;
                c = m_line[m_pos];
                if (c != L'\\' && c != L'"')
                    return std::nullopt;
            }
            text += c;
        }
        return std::nullopt;
    }
    std::optional<std::uint32_t> hexNumber()
    {
        skipBlanks();
        std::uint32_t number = 0;
        std::size_t digits = 0;
        for (; m_pos < m_line.size(); ++m_pos, ++digits) {
            const wchar_t c = m_line[m_pos];
            std::uint32_t digit;
            if (c >= L'0' && c <= L'9')
                digit = static_cast<std::uint32_t>(c - L'0');
            else if (c >= L'a' && c <= L'f')
                digit = static_cast<std::uint32_t>(c - L'a' + 10);
            else if (c >= L'A' && c <= L'F')
                digit = static_cast<std::uint32_t>(c - L'A' + 10);
            else
                break;
            number = (number << 4) | digit;
        }
        // Leading zeros count too, so nine digits fail even for a small number; what the shift
        // loses from longer runs is never returned.
        if (digits == 0 || digits > 8)
            return std::nullopt;
        return number;
    }

private:
    // A reference, not a copy: the line must outlive the parser, so a temporary must not be
    // passed.
    const std::wstring &m_line;
    std::size_t m_pos = 0;
};

// Each text is stored with its terminating NUL in wchar_t units: "ab" takes (2 + 1) * 4 = 12
// bytes.
void appendText(std::vector<std::uint8_t> &data, const std::wstring &text)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const std::size_t start = data.size();
    data.resize(start + bytes);
    std::memcpy(data.data() + start, text.c_str(), bytes);
}

// "name"=data or @=data; nullopt when the line is malformed.
std::optional<std::pair<std::wstring, Value>> parseValueLine(const std::wstring &line)
{
    Parser parser(line);
    std::wstring name;
    // An @ leaves the name empty, the same map key that queryValue uses for a null or empty name.
    if (!parser.take(L"@")) {
        auto quotedName = parser.quoted();
        if (!quotedName)
            return std::nullopt;
        name = *quotedName;
    }
    if (!parser.take(L"="))
        return std::nullopt;

    Value value;
    if (parser.take(L"dword:")) {
        const auto number = parser.hexNumber();
        if (!number)
            return std::nullopt;
        value.type = TypeDword;
        value.data.resize(sizeof *number);
        std::memcpy(value.data.data(), &*number, sizeof *number);
    } else if (parser.take(L"multi:")) {
        value.type = TypeMultiString;
        if (!parser.atEnd()) {
            do {
                const auto text = parser.quoted();
                if (!text)
                    return std::nullopt;
                appendText(value.data, *text);
            } while (parser.take(L","));
        }
        // The empty text closes the list with one more NUL: "a","b" gives 8 + 8 + 4 = 20 bytes, an
        // empty list just 4.
        appendText(value.data, std::wstring());
    } else {
        value.type = parser.take(L"expand:") ? TypeExpandString : TypeString;
        const auto text = parser.quoted();
        if (!text)
            return std::nullopt;
        appendText(value.data, *text);
    }
    if (!parser.atEnd())
        return std::nullopt;
    return std::make_pair(folded(name), value);
}

// The folded key path of a section line below HKEY_LOCAL_MACHINE ("" for the
// root itself); nullopt for other roots and malformed headers.
std::optional<std::wstring> parseSectionLine(const std::wstring &line)
{
    // The caller has checked both brackets, so the line has at least two characters and size() - 2
    // cannot wrap; [] gives an empty path, which the root comparison rejects.
    std::wstring path = folded(line.substr(1, line.size() - 2));
    if (path.compare(0, LocalMachineName.size(), LocalMachineName) != 0)
        return std::nullopt;
    path.erase(0, LocalMachineName.size());
    if (path.empty())
        return path;
    // Keeps out a longer root name that only starts alike, such as HKEY_LOCAL_MACHINE2.
    if (path[0] != L'\\')
        return std::nullopt;
    path.erase(0, 1);
    if (path.empty() || path.back() == L'\\' || path.find(L"\\\\") != std::wstring::npos)
        return std::nullopt;
    return path;
}

// The carriage return counts as blank because the file is read in binary mode, where lines ending
// in CR LF keep the CR.
void trim(std::wstring &line)
{
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
    while (!line.empty() && blank(line.back()))
        line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && blank(line[start]))
        ++start;
    line.erase(0, start);
}

// The backslash check respects component borders: software\ab is not below software\a, though its
// text starts with it.
bool isAtOrBelow(const std::wstring &section, const std::wstring &path)
{
    if (path.empty() || section == path)
        return true;
    return section.size() > path.size() && section.compare(0, path.size(), path) == 0
        && section[path.size()] == L'\\';
}

// Reads the key of the folded path from the file; nullopt when the file does
// not list it (the root always exists). Values of a key listed more than once
// are merged, the last line of a name winning.
std::optional<KeyRecord> readKey(const std::wstring &path)
{
    KeyRecord record;
    record.path = path;
    // The root exists even when the file is missing; snapshot relies on this when it dereferences
    // the result.
    bool exists = path.empty();

    std::ifstream file(filePath(), std::ios::binary);
    std::string bytes;
    bool firstLine = true;
    std::optional<std::wstring> section;
    while (file && std::getline(file, bytes)) {
        if (firstLine && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            bytes.erase(0, 3);
        firstLine = false;
        const auto decoded = decodeUtf8(bytes);
        if (!decoded) {
            // Not text: a malformed line; a malformed section line also ends the section.
            if (bytes.find_first_not_of(" \t") == bytes.find('['))
                section.reset();
            continue;
        }
        std::wstring line = *decoded;
        trim(line);
        if (line.empty() || line[0] == L';' || line[0] == L'#')
            continue;
        if (line.front() == L'[') {
            section = line.back() == L']' ? parseSectionLine(line) : std::nullopt;
            // A header below the wanted key proves that the key exists but contributes no values;
            // those need an exact match.
            if (section && isAtOrBelow(*section, path))
                exists = true;
            continue;
        }
        if (!section || *section != path)
            continue;
        // A malformed line is dropped and leaves a value read earlier under the same name in
        // place.
        if (auto value = parseValueLine(line))
            record.values[value->first] = std::move(value->second);
    }
    if (!exists)
        return std::nullopt;
    return record;
}

// The record behind an open handle, or the root's read now; nullptr for an invalid handle.
std::unique_ptr<KeyRecord> snapshot(Key key)
{
    // The root has no stored record, so each query on it reads the file again and sees later
    // edits, unlike an opened key.
    if (key == LocalMachineHandle) {
        auto root = readKey(std::wstring());
        return std::make_unique<KeyRecord>(std::move(*root));
    }
    // The lookup compares the pointer only. The record is copied while the lock is held, so that a
    // closeKey on another thread cannot free it midway.
    std::lock_guard<std::mutex> locker(g_handlesMutex);
    const auto found = g_handles.find(static_cast<KeyRecord *>(key));
    if (found == g_handles.end())
        return nullptr;
    return std::make_unique<KeyRecord>(**found);
}

} // namespace

Key localMachine()
{
    return LocalMachineHandle;
}

std::string filePath()
{
    const char *fromEnvironment = std::getenv("REGISTRY_STANDIN_FILE");
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return REGISTRY_STANDIN_DEFAULT_FILE;
}

long openKey(Key root, const wchar_t *subKey, std::uint32_t /*options*/, std::uint32_t access, Key *result)
{
    if (!result)
        return InvalidParameter;
    *result = nullptr;
    if ((access & ~ReadAccessMask) != 0)
        return AccessDenied;
    const auto parent = snapshot(root);
    if (!parent)
        return InvalidHandle;

    // The parent supplies only its path; whether the file still lists it is not checked
    // separately. With a handle for software, the subkey Velmora\KEX gives software\velmora\kex.
    std::wstring path = parent->path;
    const std::wstring below = folded(subKey ? subKey : L"");
    if (!below.empty())
        path = path.empty() ? below : path + L'\\' + below;
    auto record = readKey(path);
    if (!record)
        return FileNotFound;

    auto *handle = new KeyRecord(std::move(*record));
    std::lock_guard<std::mutex> locker(g_handlesMutex);
    g_handles.insert(handle);
    *result = handle;
    return Success;
}

long queryValue(Key key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data, std::uint32_t *size)
{
    if (data && !size)
        return InvalidParameter;
    const auto record = snapshot(key);
    if (!record)
        return InvalidHandle;
    const auto found = record->values.find(folded(name ? name : L""));
    if (found == record->values.end())
        return FileNotFound;

    const Value &value = found->second;
    const auto needed = static_cast<std::uint32_t>(value.data.size());
    if (type)
        *type = value.type;
    if (!size)
        return Success;
    // Saved before *size is overwritten: for a 4-byte dword and a *size of 2, the caller gets 4
    // there and MoreData, with the buffer untouched.
    const std::uint32_t available = *size;
    *size = needed;
    if (!data)
        return Success;
    if (available < needed)
        return MoreData;
    std::memcpy(data, value.data.data(), needed);
    return Success;
}

long closeKey(Key key)
{
    if (key == LocalMachineHandle)
        return Success;
    // The erase decides who frees: of two concurrent closes of one handle, one removes the entry
    // and deletes the record, the other gets InvalidHandle.
    KeyRecord *record = static_cast<KeyRecord *>(key);
    {
        std::lock_guard<std::mutex> locker(g_handlesMutex);
        if (g_handles.erase(record) == 0)
            return InvalidHandle;
    }
    delete record;
    return Success;
}

} // namespace RegistryStandIn
