// Class registry and field definitions: column order, placeholders, link columns, replacement
// of an ancestor by its descendant, and the errors of declarations.
#include "TestEntities.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

const QString kTargetIID = QStringLiteral("{7E000000-0000-4000-8000-0000000000B1}");
const QString kOwnerAIID = QStringLiteral("{7E000000-0000-4000-8000-0000000000B2}");
const QString kOwnerBIID = QStringLiteral("{7E000000-0000-4000-8000-0000000000B3}");
const QString kDerivedIID = QStringLiteral("{7E000000-0000-4000-8000-0000000000B4}");

class TTarget : public TORMObject {
    VELA_ORM_OBJECT(TTarget)
};
class TOwnerA : public TORMObject {
    VELA_ORM_OBJECT(TOwnerA)
};
class TOwnerB : public TORMObject {
    VELA_ORM_OBJECT(TOwnerB)
};
class TDerivedTarget : public TTarget {
    VELA_ORM_OBJECT(TDerivedTarget)
};
class TNoTable : public TORMObject {
    VELA_ORM_OBJECT(TNoTable)
};
class TBlobDefault : public TORMObject {
    VELA_ORM_OBJECT(TBlobDefault)
};

TORMClass TTarget::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TTarget>("TTarget", TORMObject::ClassInfo())
            .Implements(kTargetIID)
            .Table("Target", detNone)
            .Property("Code",
                      ORMFieldDef("Code", ftString, 10, "%TableName%_Code", {}, {}, false, "%IID% code"))
            .Property("Self", ORMItemRef("Self", "%Iid%"))
            .Build();
    return &info;
}

TORMClass TOwnerA::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TOwnerA>("TOwnerA", TORMObject::ClassInfo())
            .Implements(kOwnerAIID)
            .Table("OwnerA", detNone)
            .Property("Items", ORMLinkDef("Items", kTargetIID, "из %tablename%"))
            .Build();
    return &info;
}

TORMClass TOwnerB::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TOwnerB>("TOwnerB", TORMObject::ClassInfo())
                                          .Implements(kOwnerBIID)
                                          .Table("OwnerB", detToServer)
                                          .Link("Items", kTargetIID)
                                          .Build();
    return &info;
}

// Inherits the table of its parent and adds a column before the inherited ones.
TORMClass TDerivedTarget::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TDerivedTarget>("TDerivedTarget", TTarget::ClassInfo())
                                          .Implements(kDerivedIID)
                                          .Field("Extra", ftInteger)
                                          .Build();
    return &info;
}

TORMClass TNoTable::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TNoTable>("TNoTable", TORMObject::ClassInfo()).Field("X", ftInteger).Build();
    return &info;
}

TORMClass TBlobDefault::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TBlobDefault>("TBlobDefault", TORMObject::ClassInfo())
                                          .Implements("{7E000000-0000-4000-8000-0000000000B5}")
                                          .Table("BlobDefault")
                                          .Property("Data", ORMFieldDef("Data", ftBlob, 0, {}, "x"))
                                          .Property("Count", ORMFieldDef("Count", ftInteger, 0, {}, "12"))
                                          .Property("Born", ORMFieldDef("Born", ftDateTime, 0, {}, "NOW"))
                                          .Property("Memo", ORMFieldDef("Memo", ftText, 0, {}, "ignored"))
                                          .Build();
    return &info;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { FreeORMManager(); }
    void TearDown() override { FreeORMManager(); }

    static QStringList Texts(const TFieldDefs& defs) {
        QStringList out;
        for (const auto& def : defs)
            out << def.toString();
        return out;
    }
};

}  // namespace

TEST_F(RegistryTest, FieldDefinitionsInColumnOrderWithPlaceholdersAndLinkColumns) {
    TORMmanager& m = ORMManager();
    m.RegisterORMObject(TOwnerA::ClassInfo());
    m.RegisterORMObject(TTarget::ClassInfo());
    m.RegisterORMObject(TOwnerB::ClassInfo());
    const TFieldDefs defs = m.FieldsDefOf(TTarget::ClassInfo());
    EXPECT_EQ(Texts(defs), (QStringList{
                               "Code.Code.String(10).Target_Code....0",
                               "Self.Self.String(36)...." + kTargetIID + ".0",
                               "ID.S_ID.String(36).Target_ID..NEWID..0",
                               "IsGroup.S_IsGroup.Boolean...False..0",
                               "Parent.S_ParentID.String(36)...." + kTargetIID + ".0",
                               "Deleted.S_Deleted.Boolean...False..0",
                               "Modified.S_Modified.Boolean...False..0",
                               "Description.S_Descr.String(100).....0",
                               ".Items_OwnerA_S_ID.String(36).Items_OwnerA_S_ID_Index....0",
                               ".Items_OwnerB_S_ID.String(36).Items_OwnerB_S_ID_Index....0",
                           }));
    EXPECT_EQ(defs[0].Header, kTargetIID + " code");
    EXPECT_EQ(defs[8].Header, QStringLiteral("из Target"));  // preprocessed by the described class
    EXPECT_EQ(defs[2].Header, QStringLiteral("Идентификатор"));
    // Links add nothing to the declaring class itself.
    EXPECT_EQ(m.FieldsDefOf(TOwnerA::ClassInfo()).size(), 6u);
}

TEST_F(RegistryTest, DescendantTakesItsAncestorsPlaceAndInheritsTheTable) {
    TORMmanager& m = ORMManager();
    m.RegisterORMObject(TTarget::ClassInfo());
    m.RegisterORMObject(TOwnerA::ClassInfo());
    m.RegisterORMObject(TDerivedTarget::ClassInfo());
    ASSERT_EQ(m.Classes().size(), 3u);  // properties, derived (in the parent's place), owner
    EXPECT_EQ(m.Classes()[1], TDerivedTarget::ClassInfo());
    EXPECT_EQ(TDerivedTarget::ClassInfo()->TableName(), QStringLiteral("Target"));
    EXPECT_EQ(TDerivedTarget::ClassInfo()->ExchangeWay(), detNone);
    EXPECT_EQ(TOwnerB::ClassInfo()->ExchangeWay(), detToServer);
    // Found by its own IID, by the ancestor's IID and by the table name: always the registered class.
    for (const QString& key : {kDerivedIID, kTargetIID}) {
        auto object = m.NewORMObject(key);
        EXPECT_EQ(object->ClassType(), TDerivedTarget::ClassInfo());
    }
    EXPECT_EQ(m.NewORMObjectByName("TARGET")->ClassType(), TDerivedTarget::ClassInfo());
    const TFieldDefs defs = m.FieldsDefOf(TDerivedTarget::ClassInfo());
    EXPECT_EQ(defs[0].FieldName, QStringLiteral("Extra"));
    EXPECT_EQ(defs[1].FieldName, QStringLiteral("Code"));
    // Link columns go to the class whose own IID the link names: here the parent's, so none.
    EXPECT_EQ(defs.back().FieldName, QStringLiteral("S_Descr"));
}

TEST_F(RegistryTest, ClassWithoutTableDeclarationAndDefaultsOfEveryKind) {
    try {
        TNoTable::ClassInfo()->TableName();
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), -1);
        EXPECT_EQ(e.Message(), QStringLiteral("Для объекта [TNoTable] не найден атрибут [ORMTableDef]"));
    }
    EXPECT_EQ(TNoTable::ClassInfo()->IID(), ZeroIID());
    EXPECT_EQ(TORMObject::ClassInfo()->TableName(), QString());

    ORMManager().RegisterORMObject(TBlobDefault::ClassInfo());
    ORMManager().Start(":memory:");
    auto object = ORMManager().NewORMObjectByName("BlobDefault");
    try {
        object->Append();
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Операция не поддерживается."));
    }
    EXPECT_EQ(object->Count(), 0);  // the half-made row is gone
}
