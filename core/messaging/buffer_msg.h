// Buffer messages: device messages too large for a CC message, carried as small files.
// So far only its creation exists.
#pragma once

class CBufferMsg {
public:
    CBufferMsg();
};

// Created on first use (the start-up makes it) and never destroyed.
CBufferMsg* GetBufferMsg();
