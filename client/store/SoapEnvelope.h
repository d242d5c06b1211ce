// SoapEnvelope: SOAP 1.1 RPC/encoded envelopes of the one operation ORM_Request(Request, Response)
// of the data service, for both sides: the client builds calls and reads replies, a server reads
// calls and builds replies or faults. No I/O here.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace vela::store::soap {

inline constexpr char kNamespace[] = "urn:orm_ExchangeSrv-IORMExchange";
inline constexpr char kSoapAction[] = "urn:orm_ExchangeSrv-IORMExchange#ORM_Request";
inline constexpr char kOperation[] = "ORM_Request";
inline constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char kSoap12EnvelopeNs[] = "http://www.w3.org/2003/05/soap-envelope";

// A SOAP message that cannot be read as the expected envelope.
class SoapFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call in another SOAP version than 1.1 (a server answers it with a VersionMismatch fault).
class SoapVersionMismatch : public SoapFormatError {
public:
    using SoapFormatError::SoapFormatError;
};

// The server's answer to one call: either a fault or the result and the new Response value.
struct OrmReply {
    bool isFault = false;
    QString faultCode;
    QString faultString;
    bool result = false;
    QString response;
};

// The parameters of one call as a server reads them.
struct OrmCall {
    QString request;
    QString response;
};

// Client side.
QByteArray BuildOrmRequestCall(const QString& request, const QString& response = QString());
// Reads a reply or a fault. Tolerates any prefixes, xsi:type or none, the Boolean result named
// "return" or otherwise, and multi-reference (href="#id") values. Throws SoapFormatError.
OrmReply ParseOrmRequestReply(const QByteArray& body);
// The same for replies of any size without building the Response value as a tree node: the value
// comes back as UTF-8 text in responseUtf8 (the reply's response stays empty) and body is released
// as soon as it has been read, so a large reply is held about twice at most.
OrmReply ParseOrmRequestReplyCompact(QByteArray&& body, QByteArray& responseUtf8);

// Server side. Strict: a SOAP 1.1 envelope (else SoapVersionMismatch) whose Body calls
// ORM_Request in the service's namespace (else SoapFormatError).
OrmCall ParseOrmRequestCall(const QByteArray& body);
QByteArray BuildOrmRequestReply(bool result, const QString& response);
QByteArray BuildSoapFault(const QString& faultCode, const QString& faultString);

}  // namespace vela::store::soap
