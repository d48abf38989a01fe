/*
 * Builds the PIN transactions the fake chains carry. RevealTx chooses between an OP_RETURN
 * envelope spent by a key-hash input and a taproot reveal whose witness carries the envelope
 * script. In both forms the owner is paid 546 in a script that OwnerScript derives from a 20-byte
 * hash seeded by the owner's name. Env fills an envelope, PinId names the PIN as the txid plus
 * "i0", and the two picture helpers turn hex constants into raw bytes.
 */
#include "support/reveal_tx.h"

#include "common/strings.h"

namespace kiv::testing {
namespace {

// The hex form of the 16x16 picture that AvatarPng returns; it is decoded afresh at each call.
constexpr char kAvatarPng[] =
    "89504e470d0a1a0a0000000d494844520000001000000010080200000090916836000001314944415478daadd2"
    "216bc0301005e0fde0dadaa8424ad5a990404438752c10224e8440e054886b6465d91fd974c7d8181b3cfb99f7"
    "decbfbdbebaff2f257709be5f6cb8dcb4dcb9d969b97efc005eb65d6cbaf17ae17ad575a2f5eafba7e0de6a126"
    "a869d4f46aa29aa4665293d5ac6a8afa0cc6a6c7a107e861f4f07aa01ea447d283f5a87a881e5d3f806c200708"
    "8018100f822004924018a48208488707289b2b872be08a71c5bb82ae902bc91576a5ba22ae74f70079c37c6006"
    "cc06b3c78c980973c2cc982b66c1dcf101688b7444824826928f849128528ac4916a2489d4e303848dc3c10138"
    "180e9e0372200e890373a81c8443e7cfb5daa35968d634eb9bc566a9d9d42c375b9b95f6f570001d4c07df013b"
    "5087d4813bd4fedd357673eefedcf1dce9dcd3b9f3f9dfe7fb311f85194583cd4ebfbf0000000049454e44ae42"
    "6082";
constexpr char kPicturePng[] =
    "89504e470d0a1a0a0000000d4948445200000018000000100802000000834628c2000001a64944415478da7dd2"
    "21af9e301480e1ef975c8944222791480462a9aa22880a82aa22080441553508044155354824791592df71cdf4"
    "e6961dc4929abe691e714e3f5f1549455a91557cfffafdf7fcacd0154d452bfb52b155848a43f6cf972251a48a"
    "4c4948a1158da2957d516c8aa038d40bd2249a5493690969b4a6d1b4b22f9a4d1334877e4135494d5a93d512aa"
    "d1354d4d2bfb52b3d5849a43f6cfbf971f86dc50184a231e59c360980c4ef6d370196ec363905047de5174949d"
    "843a868ea9c3c97e765c1d77c7d3bd204b6e292ca5959065b04c1627fb69b92cb7e5b12fa827ef297aca5e423d"
    "43cfd4e3643f7bae9ebbe7e9f97c8d2423e94836ca618fe89166a4957d19d946c2c831beb63693cca433d92ca1"
    "193dd3ccb4b22f33db4c9839e617e4481ca9237312726847e368655f1c9b23380ef7823c8927f5645e421eed69"
    "3cadec8b67f304cfe1fff38f56f29562a55ce5b057869569c5c97eae5c2bf7cab3beb6b693ef143be52ea19d61"
    "67da71b29f3bd7cebdf3ec2f2890078a40192414180253c0c97e06aec01d78c20b8ae491225246094586c81471"
    "b29f912b72479ec81f817681eeb785c8a00000000049454e44ae426082";

// Used only on the constants of this file, so the decode is expected to hold a value; each hex
// pair becomes one byte of the returned string.
std::string Unhex(const char* hex) {
  const Bytes b = HexDecode(hex).value();
  return std::string(b.begin(), b.end());
}

}  // namespace

// The same 20-byte seeded hash goes into either script, so one owner name gives a P2PKH or a
// P2WPKH output for the same key hash.
Bytes OwnerScript(const std::string& owner, bool key_hash) {
  return key_hash ? P2pkhScript(FakeBytes(owner, 20)) : P2wpkhScript(FakeBytes(owner, 20));
}

// The seed's decimal text is mixed into the funding hash, the signature, the public key and the
// tapscript key. Two reveals of the same envelope with different seeds therefore get different
// txids.
chain::Transaction RevealTx(const Reveal& r, int seed) {
  const std::string s = std::to_string(seed);
  // OP_RETURN form: output 0 is the zero-value envelope and output 1 pays the owner. The input
  // carries a 71-byte fake signature and a fake public key.
  if (r.op_return) {
    return TxBuilder()
        .AddInput(FakeHash("fund" + s), 0, {}, {FakeBytes("sig" + s, 71), FakePublicKey(s)})
        .AddOutput(0, OpReturnEnvelopeScript(r.env))
        .AddOutput(546, OwnerScript(r.owner, r.key_hash_owner))
        .Build();
  }
  // Taproot form: the envelope sits in a tapscript under a 32-byte fake key and is spent through
  // the witness, so the owner output is output 0.
  Bytes tapscript = RevealTapscript(r.env, FakeBytes("key" + s, 32));
  TxBuilder b;
  b.AddInput(FakeHash("fund" + s), 0, {}, RevealWitness(tapscript))
      .AddOutput(546, OwnerScript(r.owner, r.key_hash_owner));
  // An extra output, when given, comes after the owner's, at index 1.
  if (!r.extra_output.empty()) b.AddOutput(0, r.extra_output);
  return b.Build();
}

Envelope Env(std::string op, std::string path, std::string body, std::string type) {
  Envelope e;
  e.operation = std::move(op);
  e.path = std::move(path);
  e.body = std::move(body);
  e.content_type = std::move(type);
  return e;
}

std::string PinId(const chain::Transaction& tx) {
  return tx.TxidHex() + "i0";
}

std::string AvatarPng() {
  return Unhex(kAvatarPng);
}

std::string PicturePng() {
  return Unhex(kPicturePng);
}

}  // namespace kiv::testing
