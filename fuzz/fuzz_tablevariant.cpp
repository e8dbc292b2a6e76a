// SPDX-License-Identifier: MIT
// The settings client's table reading over tables of any shape: an in-process
// stand-in of the settings library, bound through the loader's testing seam,
// answers every call from the fuzzer's input (results, dimensions, column
// types, reported sizes, bytes written), within the library's contract of
// never writing more than the size the caller passed. Then the history list
// is built over two such tables.

#include "fuzzinput.h"
#include "fuzzlibrary.h"
#include "fuzzsupport.h"
#include "fuzzvariant.h"

#include "historylist.h"
#include "kexsettings.h"
#include "kexsettingsapi.h"
#include "kexsettingstable.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

namespace {

FuzzInput *g_input = nullptr;
uint32_t g_rows = 0;
uint32_t g_columns = 0;
std::vector<int32_t> g_types; // reported column types, as far as they were asked for

// Larger sizes take the same path as these but cost the fuzzer its memory.
constexpr uint32_t SizeCap = 1u << 12;
constexpr uint32_t ClientLimit = 0x3fffffffu; // what the client may allocate for one value

// A reported size: small, or one the client must refuse.
uint32_t reportedSize()
{
    const uint32_t size = g_input->size32();
    return size > SizeCap && size <= ClientLimit ? SizeCap : size;
}

// A result code: mostly success, sometimes any code the library may give.
int32_t result()
{
    const uint8_t choice = g_input->byte();
    if (choice < 224)
        return KEX_OK;
    static const int32_t codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, KEX_ERROR_GENERAL, 0x7fffffff};
    return codes[choice % (sizeof codes / sizeof *codes)];
}

const KEXHandle TableHandle = 13;

// The stand-in's table calls, named as in kexsettingsfunctions.h.
namespace standin {

using namespace FuzzLibrary::session;

int32_t KEX_SETTINGS_CALL GetTable(KEXHandle session, const char *name, KEXHandle *table)
{
    FUZZ_CHECK(session == FuzzLibrary::SessionHandle && name && table);
    const int32_t code = result();
    *table = code == KEX_OK ? TableHandle : 0;
    return code;
}

int32_t KEX_SETTINGS_CALL TableDelete(KEXHandle table)
{
    FUZZ_CHECK(table == TableHandle);
    return KEX_OK;
}

int32_t KEX_SETTINGS_CALL TableGetDimensions(KEXHandle table, uint32_t *rows, uint32_t *columns)
{
    FUZZ_CHECK(table == TableHandle && rows && columns);
    const int32_t code = result();
    if (code == KEX_OK) {
        g_types.clear();
        g_rows = g_input->size32();
        g_columns = g_input->size32();
        // Rows without columns take no library call each: a long table of
        // them only costs the fuzzer time, unless it is one to refuse.
        if (g_columns == 0 && g_rows > SizeCap && g_rows < 0x10000000u)
            g_rows = 64;
        *rows = g_rows;
        *columns = g_columns;
    }
    return code;
}

int32_t KEX_SETTINGS_CALL TableGetColumnType(KEXHandle table, uint32_t column, int32_t *type)
{
    FUZZ_CHECK(table == TableHandle && type);
    FUZZ_CHECK(column < g_columns);
    if (g_input->atEnd())
        return KEX_ERROR_INTERNAL;
    const int32_t code = result();
    if (code == KEX_OK) {
        const uint8_t choice = g_input->byte();
        *type = choice < 250 ? int32_t(choice % 6) : int32_t(g_input->u32());
        if (column == g_types.size())
            g_types.push_back(*type);
    }
    return code;
}

int32_t KEX_SETTINGS_CALL TableGetValue(KEXHandle table, uint32_t row, uint32_t column, int32_t valueType,
                                        void *buffer, uint32_t *size)
{
    FUZZ_CHECK(table == TableHandle && size);
    FUZZ_CHECK(row < g_rows && column < g_columns);
    // An exhausted input ends every table, however large it claims to be.
    if (g_input->atEnd())
        return KEX_ERROR_INTERNAL;
    const int32_t code = result();
    if (code != KEX_OK)
        return code;
    const uint32_t given = *size;
    if (!buffer) {
        *size = valueType == KEX_TYPE_INT32 || valueType == KEX_TYPE_UINT32 ? 4 : reportedSize();
        return KEX_OK;
    }
    // Write what the caller said its buffer holds, or less; the whole of it
    // when asked to, so that a buffer smaller than its stated size shows.
    const QByteArray bytes = g_input->bytes(64);
    const uint32_t written = g_input->flag() ? given : std::min<uint32_t>(given, uint32_t(bytes.size()));
    auto *out = static_cast<unsigned char *>(buffer);
    for (uint32_t i = 0; i < written; ++i)
        out[i] = bytes.isEmpty() ? 0x41 : uint8_t(bytes.at(int(i % uint32_t(bytes.size()))));
    if (g_input->flag())
        *size = reportedSize();
    return KEX_OK;
}

int32_t KEX_SETTINGS_CALL Delete(KEXHandle, const char *) { return result(); }

} // namespace standin

const FuzzLibrary::Export Exports[] = {KEX_SETTINGS_FUNCTIONS(FUZZ_LIBRARY_EXPORT)};

QVariant::Type expectedCellType(int columnType)
{
    switch (columnType) {
    case KEX_TYPE_INT32: return QVariant::Int;
    case KEX_TYPE_UINT32: return QVariant::UInt;
    case KEX_TYPE_TEXT: return QVariant::String;
    case KEX_TYPE_BINARY: return QVariant::ByteArray;
    default: return QVariant::Invalid;
    }
}

// A converted table holds exactly the rows and columns reported, with cells of the columns' types.
void checkTable(KEXSettingsTable &table, const QVariant &converted)
{
    FUZZ_CHECK(table.lastError() == KEXSettingsResult::Success);
    FUZZ_CHECK(converted.userType() == QMetaType::QVariantList);
    const QVariantList rows = converted.toList();
    FUZZ_CHECK(qint64(rows.size()) == qint64(g_rows));
    for (const QVariant &row : rows) {
        FUZZ_CHECK(row.userType() == QMetaType::QVariantList);
        const QVariantList cells = row.toList();
        FUZZ_CHECK(qint64(cells.size()) == qint64(g_columns));
        for (int column = 0; column < cells.size(); ++column) {
            const QVariant::Type type = expectedCellType(g_types.at(size_t(column)));
            FUZZ_CHECK(type != QVariant::Invalid && cells.at(column).type() == type);
        }
    }
}

// One cell read with a caller's variant of any type.
void readCell(KEXSettingsTable &table, FuzzInput &input)
{
    static const int types[] = {QMetaType::Int, QMetaType::UInt, QMetaType::Bool, QMetaType::QString,
                                QMetaType::QDateTime, QMetaType::QByteArray, QMetaType::Double,
                                QMetaType::LongLong, QMetaType::UnknownType, QMetaType::QVariantList};
    const int type = types[input.byte() % (sizeof types / sizeof *types)];
    QVariant cell(type, nullptr);
    const QVariant before = cell;
    const uint32_t column = g_columns ? input.below(g_columns) : 0;
    const uint32_t row = g_rows ? input.below(g_rows) : 0;
    if (g_rows == 0 || g_columns == 0 || column > 0x7fffffffu || row > 0x7fffffffu)
        return;
    const int code = table.value(int(column), int(row), cell);
    FUZZ_CHECK(code == table.lastError());
    if (code != KEXSettingsResult::Success)
        FUZZ_CHECK(cell.userType() == before.userType());
    else
        FUZZ_CHECK(cell.userType() == type);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLog();
    FuzzLibrary::bindLibrary(Exports);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    g_input = &input;
    g_rows = g_columns = 0;
    g_types.clear();
    {
        KEXSettings client(KEXSettings::UserSettings, 42);
        FUZZ_CHECK(client.lastError() == KEXSettingsResult::Success);

        if (input.flag()) {
            // The table object on its own: a whole conversion, then single cells.
            std::unique_ptr<KEXSettingsTable> table;
            const int code = client.getTable(QStringLiteral("NQ_HistoricalFlyers"), table);
            FUZZ_CHECK(code == client.lastError());
            FUZZ_CHECK((code == KEXSettingsResult::Success) == bool(table));
            if (table) {
                QVariant converted(QStringLiteral("untouched"));
                const int converting = table->toVariant(converted);
                FUZZ_CHECK(converting == table->lastError());
                if (converting == KEXSettingsResult::Success)
                    checkTable(*table, converted);
                else
                    FUZZ_CHECK(converted == QVariant(QStringLiteral("untouched")));
                for (int i = 0; i < 4 && !input.atEnd(); ++i)
                    readCell(*table, input);
            }
        } else {
            // Both history tables into the published list.
            QVariantList flyers{QVariant(QStringLiteral("kept"))};
            readFlyersHistory(client, QStringLiteral("NQ_HistoricalUserFlyers.S-1-22-1-0"), flyers);
            FUZZ_CHECK(!flyers.isEmpty() && flyers.first() == QVariant(QStringLiteral("kept")));
            for (int i = 2; i < flyers.size(); ++i) {
                const QDateTime earlier = flyers.at(i - 1).toList().value(0).toDateTime();
                const QDateTime later = flyers.at(i).toList().value(0).toDateTime();
                FUZZ_CHECK(!(later < earlier));
            }
        }
    }
    g_input = nullptr;
    return 0;
}
