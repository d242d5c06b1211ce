// orm_Exchange: the XML request and response packets exchanged with the data service, built and
// read with Qt's DOM; a reply received as bytes keeps its data sections in a compact PacketTree.
// Usable on both sides: the client builds requests and reads responses, a server reads requests and
// builds responses.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

#include "client/store/PacketTree.h"

#include <memory>
#include <stdexcept>

namespace vela::store {

// A packet text or file that is not well-formed XML.
class TORMXMLParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Node helpers shared by the packets and the exchange client.
namespace xmlnodes {
// Equality of two names folding only the Latin letters A-Z.
bool SameLatinText(const QString& a, const QString& b);
// Child elements of node whose name equals name (Latin case ignored), in document order.
QList<QDomElement> SelectChildren(const QDomNode& node, const QString& name);
QList<TPacketNode> SelectChildren(const TPacketNode& node, const QString& name);
// The first child element named exactly name, appended when absent.
QDomElement FindOrAppendChild(QDomDocument& document, QDomElement parent, const QString& name);
// Adds the attribute with an empty value when the element lacks it.
void EnsureAttribute(QDomElement element, const QString& name);
// The element's text; shared with the document, not copied, when it is one text node.
QString TextOf(const QDomElement& element);
// Replaces the element's content by one text node (none for the empty text).
void SetElementText(QDomDocument& document, QDomElement element, const QString& text);
}  // namespace xmlnodes

// Base of both packets: owns the DOM document.
class TORMXMLObject {
public:
    TORMXMLObject();
    virtual ~TORMXMLObject() = default;
    TORMXMLObject(const TORMXMLObject&) = delete;
    TORMXMLObject& operator=(const TORMXMLObject&) = delete;

    virtual void InitXML() = 0;

    QString XML() const;
    // Replace the document by the parsed text or file and add the missing standard parts.
    void LoadFromXML(const QString& text);
    void LoadFromFile(const QString& path);
    // The same from UTF-8 text, kept as the compact tree that DataSections reads: the document then
    // holds the root and the small sections only, never the "references" ones (XML() writes them).
    void LoadFromUtf8(QByteArray&& text);

    // A new child element of the root, appended after the existing ones.
    QDomElement CreateDataNode(const QString& name);
    // A new element of this document, not yet attached anywhere.
    QDomElement CreateNode(const QString& name);
    // The root's child elements with that name (Latin case ignored).
    QList<QDomElement> GetDataNodes(const QString& name) const;
    // The root's child elements with that name as received (Latin case ignored), data sections
    // included; for a packet built or read into the document, as it stands now.
    QList<TPacketNode> DataSections(const QString& name) const;

    QDomDocument XMLDocument;

protected:
    void ResetDocument();
    // Takes the document from a parsed one; the packet then has no tree of its own.
    void TakeDocument(QDomDocument parsed);
    // Creates the root with rootName when the document has none, then the three root attributes.
    QDomElement InitRoot(const QString& rootName);
    QString RootAttribute(const QString& name) const;
    void SetRootAttribute(const QString& name, const QString& value);

private:
    // The packet as received from bytes, or null when the document holds all of it.
    std::shared_ptr<const TPacketTree> FReceived;
};

// One standard section of a packet ("authorizationinfo", "resultinfo", "versioninfo").
class TORMXMLSubObject {
public:
    explicit TORMXMLSubObject(QDomDocument document) : XMLDocument(std::move(document)) {}
    virtual ~TORMXMLSubObject() = default;
    virtual void InitXML() = 0;

    QDomDocument XMLDocument;  // shares the owning packet's document
    QDomElement XMLNode;       // the section element

protected:
    QDomElement InitSection(const QString& sectionName);
    QDomElement Child(const QString& name) { return xmlnodes::FindOrAppendChild(XMLDocument, XMLNode, name); }
    void SetText(QDomElement element, const QString& text);
};

class TORMAuthorizationInfo : public TORMXMLSubObject {
public:
    using TORMXMLSubObject::TORMXMLSubObject;
    void InitXML() override;
    QString GetLogin() const { return XMLLogin.text(); }
    void SetLogin(const QString& v) { SetText(XMLLogin, v); }
    QString GetPassword() const { return XMLPassword.text(); }
    void SetPassword(const QString& v) { SetText(XMLPassword, v); }
    QString GetClientID() const { return XMLClientID.text(); }
    void SetClientID(const QString& v) { SetText(XMLClientID, v); }

    QDomElement XMLLogin, XMLPassword, XMLClientID;
};

class TORMResultInfo : public TORMXMLSubObject {
public:
    using TORMXMLSubObject::TORMXMLSubObject;
    void InitXML() override;
    // The decimal code; -2 when the text is missing or not a decimal integer.
    int GetCode() const;
    void SetCode(int code) { SetText(XMLCode, QString::number(code)); }
    QString GetDescription() const { return xmlnodes::TextOf(XMLDescription); }
    void SetDescription(const QString& v) { SetText(XMLDescription, v); }
    void SetNoError();
    // What a failed result says to the user: the description, or, when the code cannot be read
    // or the server gave no description, a text saying so (never empty, never the "OK" of success).
    QString FailureText() const;

    QDomElement XMLCode, XMLDescription;
};

class TORMVersionInfo : public TORMXMLSubObject {
public:
    using TORMXMLSubObject::TORMXMLSubObject;
    void InitXML() override;
    QString GetProductName() const { return XMLProductName.text(); }
    void SetProductName(const QString& v) { SetText(XMLProductName, v); }
    QString GetProductVersion() const { return XMLProductVersion.text(); }
    void SetProductVersion(const QString& v) { SetText(XMLProductVersion, v); }

    QDomElement XMLProductName, XMLProductVersion;
};

// Root attributes shared by requests and responses.
class TORMPacket : public TORMXMLObject {
public:
    QString GetCommand() const { return RootAttribute(QStringLiteral("command")); }
    void SetCommand(const QString& v) { SetRootAttribute(QStringLiteral("command"), v); }
    // The "id" attribute as an integer (0 when not a number).
    int GetID() const;
    void SetID(int id) { SetRootAttribute(QStringLiteral("id"), QString::number(id)); }
    QString GetSessionId() const { return RootAttribute(QStringLiteral("session_id")); }
    void SetSessionId(const QString& v) { SetRootAttribute(QStringLiteral("session_id"), v); }
};

class TORMRequest : public TORMPacket {
public:
    TORMRequest();
    void InitXML() override;

    TORMAuthorizationInfo& AuthorizationInfo() { return *FAuthorizationInfo; }
    const TORMAuthorizationInfo& AuthorizationInfo() const { return *FAuthorizationInfo; }
    TORMResultInfo& ResultInfo() { return *FResultInfo; }
    const TORMResultInfo& ResultInfo() const { return *FResultInfo; }
    TORMVersionInfo& VersionInfo() { return *FVersionInfo; }
    const TORMVersionInfo& VersionInfo() const { return *FVersionInfo; }

private:
    std::unique_ptr<TORMAuthorizationInfo> FAuthorizationInfo;
    std::unique_ptr<TORMResultInfo> FResultInfo;
    std::unique_ptr<TORMVersionInfo> FVersionInfo;
};

class TORMResponse : public TORMPacket {
public:
    TORMResponse();
    void InitXML() override;

    TORMResultInfo& ResultInfo() { return *FResultInfo; }
    const TORMResultInfo& ResultInfo() const { return *FResultInfo; }
    // Raises ORMException with the result code and description when the code is not 0.
    void RaiseIfError() const;

private:
    std::unique_ptr<TORMResultInfo> FResultInfo;
};

}  // namespace vela::store
