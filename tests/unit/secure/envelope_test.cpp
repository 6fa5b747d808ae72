/*
 * Checks that Sign serialises a record to compact JSON as the payload and signs it with the
 * fixture's private key under a kind. Verify must judge the pinned key text first, then the
 * signature over kind and payload, and only then decode the payload leniently into the record. The
 * signed message is "velko/v1/", the kind, a NUL byte and the payload, as the openssl tool test
 * shows. Each test gets a freshly generated key from SetUp.
 */
#include "secure/envelope.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "secure/base64.h"
#include "secure/json.h"
#include "secure/keys.h"
#include "tests/support/support.h"

namespace velko::secure {
namespace {

// Small record with a text and an unsigned count, using default equality so decoded output can be
// compared with the input.
struct Note {
  std::string Text;
  uint64_t Count = 0;
  friend bool operator==(const Note&, const Note&) = default;
};

}  // namespace

// The specialisation must sit in velko::secure, outside the anonymous namespace. Its field order,
// text then count, is the member order of the compact payload.
template <>
inline constexpr auto json_fields<Note> = std::tuple{field("text", &Note::Text), field("count", &Note::Count)};

namespace {

// Verify gives this one message for every signature fault, whichever field or byte is wrong.
constexpr char kSignatureFailure[] = "signature verification failed";

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = GenerateKey();
    ASSERT_TRUE(generated) << generated.error().message();
    key_ = *generated;
    public_text_ = PublicKeyText(key_);
  }

  Envelope MustSign(std::string_view kind, const Note& note) {
    auto envelope = Sign(kind, note, key_);
    EXPECT_TRUE(envelope) << envelope.error().message();
    return *envelope;
  }

  std::string VerifyError(std::string_view kind, const Envelope& envelope, std::string_view key_text) {
    Note out;
    auto verified = Verify(kind, envelope, key_text, out);
    return verified ? "" : verified.error().message();
  }

  // The openssl test reads the 32-byte public half from bytes 32 to 63 of this key.
  PrivateKey key_{};
  std::string public_text_;
  const Note note_{"<b>&", 3};
};

TEST_F(EnvelopeTest, SignsCompactPayloadAndVerifiesIt) {
  const Envelope envelope = MustSign("definitions", note_);
  EXPECT_EQ(envelope.Payload, R"({"text":"\u003cb\u003e\u0026","count":3})");
  Note out;
  auto verified = Verify("definitions", envelope, public_text_, out);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(out, note_);
}

// Equal inputs give equal signatures. The 64-byte signature is 21 full three-byte groups plus one
// byte, so Base64 gives 22 × 4 = 88 characters ending in "==".
TEST_F(EnvelopeTest, IsDeterministicWithAn88CharacterSignature) {
  const Envelope first = MustSign("release", note_);
  const Envelope second = MustSign("release", note_);
  EXPECT_EQ(first.Payload, second.Payload);
  EXPECT_EQ(first.Signature, second.Signature);
  ASSERT_TRUE(first.Signature);
  const std::string text = Base64Encode(*first.Signature);
  EXPECT_EQ(text.size(), 88u);
  EXPECT_TRUE(text.ends_with("==")) << text;
}

// The kinds are near misses: other kinds, a singular form, a trailing newline and an empty kind.
TEST_F(EnvelopeTest, SignatureIsBoundToTheKind) {
  const Envelope envelope = MustSign("definitions", note_);
  for (const char* kind : {"release", "maintenance", "definition", "definitions\n", ""}) {
    EXPECT_EQ(VerifyError(kind, envelope, public_text_), kSignatureFailure) << kind;
  }
}

// The member pointer walks both optional fields, and each byte has its low bit flipped in turn.
TEST_F(EnvelopeTest, AnyFlippedByteFails) {
  const Envelope envelope = MustSign("definitions", note_);
  for (std::optional<std::string> Envelope::*member : {&Envelope::Payload, &Envelope::Signature}) {
    for (size_t i = 0; i < (envelope.*member)->size(); ++i) {
      Envelope altered = envelope;
      (*(altered.*member))[i] ^= 0x01;
      EXPECT_EQ(VerifyError("definitions", altered, public_text_), kSignatureFailure) << "byte " << i;
    }
  }
}

TEST_F(EnvelopeTest, MissingOrMisSizedSignatureFails) {
  const Envelope envelope = MustSign("definitions", note_);
  const std::string signature = *envelope.Signature;
  // Absent, empty, 63-byte and 65-byte signatures are all reported the same way as a wrong
  // signature.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional(signature.substr(0, 63)),
        std::optional(signature + "x")}) {
    Envelope altered = envelope;
    altered.Signature = bad;
    EXPECT_EQ(VerifyError("definitions", altered, public_text_), kSignatureFailure);
  }
  Envelope no_payload = envelope;
  no_payload.Payload.reset();
  EXPECT_EQ(VerifyError("definitions", no_payload, public_text_), kSignatureFailure);
}

// The signature is removed, so a key error here shows the key was judged first. Base64 of 31 and
// 33 bytes falls either side of 32. A valid key from another pair still passes this step and then
// fails the signature.
TEST_F(EnvelopeTest, KeyTextIsJudgedBeforeTheSignature) {
  Envelope unsigned_envelope = MustSign("definitions", note_);
  unsigned_envelope.Signature.reset();
  for (const std::string& key_text : {std::string(), Base64Encode(std::string(31, 'k')),
                                      Base64Encode(std::string(33, 'k')), public_text_ + " "}) {
    EXPECT_EQ(VerifyError("definitions", unsigned_envelope, key_text), "invalid pinned public key") << key_text;
  }
  auto other = GenerateKey();
  ASSERT_TRUE(other);
  EXPECT_EQ(VerifyError("definitions", MustSign("definitions", note_), PublicKeyText(*other)), kSignatureFailure);
}

// Each payload is correctly signed, so Verify's error must equal the decoder's own error for that
// text.
TEST_F(EnvelopeTest, SignedPayloadOfWrongShapeGivesTheReadersError) {
  for (const std::string payload : {R"({"count":"three"})", R"({"text":"a"} x)", "[1]", ""}) {
    auto signature = SignPayload("definitions", payload, key_);
    ASSERT_TRUE(signature);
    Note expected_out;
    auto reader = DecodeLenient(payload, expected_out);
    ASSERT_FALSE(reader) << payload;
    EXPECT_EQ(VerifyError("definitions", Envelope{payload, *signature}, public_text_), reader.error().message())
        << payload;
  }
}

// The signed message is checked by an independent Ed25519 implementation, the
// openssl command-line tool, against a message the test builds by hand.
TEST_F(EnvelopeTest, SignatureVerifiesWithTheOpensslTool) {
  test::TempDir dir;
  const Envelope envelope = MustSign("maintenance", note_);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_.data() + 32, 32), EVP_PKEY_free);
  ASSERT_TRUE(public_key);
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_file((dir / "public.pem").c_str(), "w"), BIO_free);
  ASSERT_TRUE(pem);
  ASSERT_EQ(PEM_write_bio_PUBKEY(pem.get(), public_key.get()), 1);
  // Resetting closes the file, flushing the PEM before openssl reads it.
  pem.reset();

  test::WriteFileText(dir / "signature", *envelope.Signature);
  const auto openssl_verifies = [&](const std::string& message) {
    test::WriteFileText(dir / "message", message);
    auto result = test::RunProcess({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", dir / "public.pem",
                                    "-rawin", "-in", dir / "message", "-sigfile", dir / "signature"});
    // Exit status 0 means the tool accepted the signature.
    return result.status == 0;
  };
  // "velko/v1/maintenance" is 20 bytes plus a NUL. The explicit length of 21 is needed because a
  // literal stops at its NUL. The release prefix is 16 + 1 = 17.
  const std::string prefix("velko/v1/maintenance\0", 21);
  EXPECT_TRUE(openssl_verifies(prefix + *envelope.Payload));
  EXPECT_FALSE(openssl_verifies(std::string("velko/v1/release\0", 17) + *envelope.Payload));
}

}  // namespace
}  // namespace velko::secure
