// orm_Values: value types, the store's exception and the text forms of values shared by the
// object store, the exchange packets, query conditions and the session controller.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace vela::store {

// Value type of a column. The ordinal values are part of the stored metadata.
enum TFieldTypes {
    ftUnknown = 0,
    ftString = 1,
    ftText = 2,
    ftInteger = 3,
    ftBoolean = 4,
    ftDateTime = 5,
    ftFloat = 6,
    ftBlob = 7,
};

// Direction in which a table takes part in synchronisation.
enum TDataExcangeType {
    detUndefined = 0,
    detNone = 1,
    detToServer = 2,
    detFromServer = 3,
    detTwoWay = 4,
};

// A plain error of the store (not an ORMException): bad index, malformed condition text,
// unknown type. Carries the message as QString; what() gives it in UTF-8.
class EStoreError : public std::runtime_error {
public:
    explicit EStoreError(const QString& message);
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// The store's own exception: a message plus an integer code.
// -1: the store's own errors; server result codes; 1000: transport failures; -2: unreadable reply.
class ORMException : public EStoreError {
public:
    ORMException(int code, const QString& message);
    int ErrCode() const { return FErrCode; }
    int FErrCode;
};

[[noreturn]] void ORMError(const QString& message);                        // code -1
[[noreturn]] void ORMError(int code, const QString& message);              // given code
[[noreturn]] void ORMErrorFmt(const QString& format, const QString& arg);  // "%s" -> arg, code -1
[[noreturn]] void StoreError(const QString& message);                      // plain error

// Store messages that several modules raise.
namespace msg {
inline const char* const FieldNotFound = "Поле [%s] не найдено.";
inline const char* const ClosedSource = "Операция невозможна на закрытом источнике.";
inline const char* const IndexOutOfRange = "Индекс за границами массива.";
inline const char* const FixedMode = "В режиме фиксированного элемента действие невозможно.";
inline const char* const BadIndex = "Неверный индекс";
inline const char* const TypeMismatch = "Тип значения отличается от типа поля.";
inline const char* const NotInCollection = "Элемент не принадлежит коллекции.";
inline const char* const UnsupportedDataType = "Неподдерживаемый тип данных.";
inline const char* const NoFieldType = "Неуказан тип поля";
inline const char* const NotSupported = "Операция не поддерживается.";
inline const char* const BadCondition = "Неверно указано условие в запросе";
inline const char* const ObjectNotDefined = "Объект с идентификатором %s не определен.";
inline const char* const ConversionError = "Ошибка при преобразовании типа. [%s]";
inline const char* const BadDateText = "Неверный формат строки представления даты. [%s]";
inline const char* const UnknownType = "Неизвестный тип (Unknown)";
}  // namespace msg

// Replaces the first "%s" of a message with the argument.
QString FormatMessage(const char* format, const QString& arg);

// Dates are held as a floating day count from 1899-12-30 00:00 (local wall time), the zero date.
using TDateTime = double;
TDateTime DateTimeToDays(const QDateTime& value);
QDateTime DaysToDateTime(TDateTime days);

// Text forms of values (packets, conditions, command arguments).
QString ORMBoolToStr(bool value);                  // "Да" / "Нет"
bool ORMStrToBool(const QString& text);            // exactly "Да" / "Нет", else ORMError
QString ORMDateTimeToStr(const QDateTime& value);  // 29 characters, local zone offset
QString ORMDateTimeToStr(TDateTime value);
QDateTime ORMStrToDateTime(const QString& text);  // offset read but not applied
TDateTime ORMStrToDays(const QString& text);
QString ORMFloatToStr(double value);  // 15 significant digits, ".", E notation
double ORMStrToFloat(const QString& text);
QString ORMBlobToStr(const QByteArray& value);  // Base64, 76-character lines, CR LF
QByteArray ORMStrToBlob(const QString& text);
QString ORMIntToStr(qint64 value);
qint64 ORMStrToInt(const QString& text);  // decimal, else ORMError conversion message

// Type words ("String", "Text", "Integer", "Boolean", "Date", "Float", "Blob") and SQL types.
QString FieldTypeToString(TFieldTypes type);
TFieldTypes StringToFieldType(const QString& word);
QString FieldTypeToDBType(TFieldTypes type, int size);  // plain error for ftUnknown
TFieldTypes DBTypeToFieldType(const QString& baseTypeName);

// The local (user-facing) forms used by Find on non-text columns and by text defaults.
QString ORMLocalDateTimeToStr(TDateTime value);
QString ORMLocalFloatToStr(double value);

// A new row identifier: 36 upper-case hexadecimal characters with hyphens, no braces.
QString NewRowID();

// Latin-only case folding comparison, as the store compares names.
bool SameText(const QString& a, const QString& b);
QString LatinUpper(const QString& text);

}  // namespace vela::store
