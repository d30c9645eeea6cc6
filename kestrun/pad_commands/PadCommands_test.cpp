// The pad command set's shared fields. The set's rows, their order and help
// texts are checked with every other set's: library/CommandTable_test.cpp and
// the command reference docs/commands.md (Docs.CommandReferenceIsCurrent).

#include "pad_commands/PadCommands.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrun {
namespace {

// The set's fields are reached while the set exists and are shared by all
// who ask; once it is gone, asking raises instead of reaching freed fields.
TEST(PadCommands, FieldsBelongToTheLivingSet)
{
    std::shared_ptr<TPadSetFields> fields;
    {
        TPadCommands set;
        fields = TPadCommands::Fields();
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(TPadCommands::Fields(), fields);
        EXPECT_TRUE(fields->DataChecker().IsNull());
        fields->SetDumpLogger(TLoggerPtr());
        EXPECT_EQ(fields->SspBuilder(), nullptr);
    }
    EXPECT_THROW(TPadCommands::Fields(), Exception);
}

} // namespace
} // namespace kestrun
