// A CS command codec for tests: the request body is one big-endian u32, and so is the reply's.
#pragma once

#include "core/transport/cmd_codec.h"

namespace core::testing {

struct TestCmdRq : tag_pt_cs_rq {
    uint32_t dwValue = 0;
};

struct TestCmdRs : tag_pt_cs_rs {
    uint32_t dwValue = 0;
};

class TestCmdCodec : public CBICmdCodecBase<TestCmdRq, TestCmdRs> {
protected:
    void EncodeBody(CBIPack& pack) override { pack.PutU32(Request()->dwValue); }
    void DecodeBody(CBIPack& reader, tag_pt_obj*) override {
        if (!reader.GetU32(Reply()->dwValue)) Fail();
    }
};

}  // namespace core::testing
