/*
 * Checks the PLError table of raw codes and messages, including that code-to-case lookup gives
 * back the case and refuses every other integer. It also checks how Error's builders fill the
 * "PaloraError" domain, the code, and the description and failure-reason texts. The two builders
 * are errorWithPLError, from a case, and plError, from a raw service code.
 */
#include <PaloraCore/Error.hpp>
#include <PaloraCore/PLError.hpp>

#include <gtest/gtest.h>

using namespace palora;

TEST(PLError, TableOfCodesAndMessages) {
    struct Row {
        PLError error;
        int code;
        const char* message;
    };
    // Each row must hold both ways: case to code and message, and code back to case.
    const Row rows[] = {
        {PLError::unknownError, 90000, "An unknown error has occurred"},
        {PLError::invalidParams, 90001, "Invalid parameters supplied."},
        {PLError::sdkNotInitialized, 90002, "Palora SDK is not properly initialized"},
        {PLError::userNotLoggedIn, 90003, "Trying to logout while there isn't any user logged in"},
        {PLError::dialogNotFound, 20005, "Dialog is not found"},
        {PLError::userAlreadyLoggedIn, 90007, "Trying to login while there's already an user logged in"},
        {PLError::logoutWhenNotLoggedIn, 90009, "Trying to logout while there isn't any user logged in"},
        {PLError::serverError, 90500, "Server error"},
        {PLError::userNotFound, 30001, "User not found"},
        {PLError::requestIsTooFrequent, 91000, "Request is too frequent"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.error), row.code);
        EXPECT_EQ(toString(row.error), row.message);
        EXPECT_EQ(plErrorFromRawValue(row.code), row.error);
    }
    // Two cases share one message but keep distinct codes, so mapping a code back to a case still
    // tells them apart.
    EXPECT_EQ(toString(PLError::userNotLoggedIn), toString(PLError::logoutWhenNotLoggedIn));
}

TEST(PLError, IntegersThatAreNotCasesGiveNone) {
    // These values fall in the gaps between cases or lie far outside them; for example, 90001 *
    // 1000 is 90001000.
    for (long long value : {90004LL, 90005LL, 90006LL, 90008LL, 0LL, -1LL, 1000LL, 90001LL * 1000})
        EXPECT_FALSE(plErrorFromRawValue(value)) << value;
}

TEST(Error, BuildersFillDomainCodeAndUserInformation) {
    auto plain = Error::errorWithPLError(PLError::userAlreadyLoggedIn);
    EXPECT_EQ(plain.domain(), "PaloraError");
    EXPECT_EQ(plain.code(), 90007);
    EXPECT_EQ(plain.localizedDescription(), "Trying to login while there's already an user logged in");
    // Without a message, description and failure reason both take the table text.
    EXPECT_EQ(plain.localizedFailureReason(), "Trying to login while there's already an user logged in");

    auto withMessage = Error::errorWithPLError(PLError::serverError, "socket hung up");
    EXPECT_EQ(withMessage.code(), 90500);
    // A given message replaces only the description, while the failure reason keeps the table
    // text.
    EXPECT_EQ(withMessage.localizedDescription(), "socket hung up");
    EXPECT_EQ(withMessage.localizedFailureReason(), "Server error");

    auto empty = Error::errorWithPLError(PLError::invalidParams, "");
    // An empty message is kept as an empty description rather than replaced by the table text.
    EXPECT_EQ(empty.localizedDescription(), "");
    EXPECT_EQ(empty.localizedFailureReason(), "Invalid parameters supplied.");

    auto service = Error::plError(30001, "User not found", "User not found");
    EXPECT_EQ(service.code(), 30001);
    // Both texts were given, so userInfo holds exactly two entries.
    EXPECT_EQ(service.userInfo().size(), 2u);
    EXPECT_EQ(service.localizedDescription(), "User not found");
}

TEST(Error, ServiceErrorMissingEitherTextIsBare) {
    for (auto [reason, description] :
         {std::pair<std::optional<std::string>, std::optional<std::string>>{"User not found", std::nullopt},
          {std::nullopt, "User not found"},
          {std::nullopt, std::nullopt}}) {
        auto error = Error::plError(30001, reason, description);
        EXPECT_EQ(error.domain(), "PaloraError");
        EXPECT_EQ(error.code(), 30001);
        EXPECT_TRUE(error.userInfo().empty());
        EXPECT_FALSE(error.localizedFailureReason());
        // Missing either text leaves userInfo empty, so the description falls back to a generic
        // text built from the domain and code.
        EXPECT_EQ(error.localizedDescription(), "The operation couldn't be completed. (PaloraError error 30001.)");
    }
}
