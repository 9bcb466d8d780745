// A device object without a line: each transaction records its payload and
// answers with a scripted result and reply bytes, and the stream reader
// works on bytes fed straight into streamBuffer.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base_rs485.hpp"

using Bytes = std::vector<unsigned char>;

class FakeDevice : public BaseRS485 {
public:
    // The next transaction returns `result` and places `data` in the reply.
    void answer(int result, Bytes data = {}) {
        scriptedResult = result;
        scriptedData = std::move(data);
    }

    int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                    size_t capacity) override {
        ++calls;
        payload.assign(request, request + length);
        givenCapacity = capacity;
        std::copy(scriptedData.begin(), scriptedData.end(), reply);
        return scriptedResult;
    }

    std::string protocol() override { return "fake"; }

    int readData(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                 size_t cap) override {
        return takeStreamFrame(tag, frameNumberOut, dst, cap);
    }

    // Appends bytes as if the terminal had delivered them.
    void feed(const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), streamBuffer + streamFill);
        streamFill += bytes.size();
    }

    int calls = 0;
    Bytes payload;
    size_t givenCapacity = 0;

private:
    int scriptedResult = 0;
    Bytes scriptedData;
};
