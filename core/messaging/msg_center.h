// The message centre: sends device messages, receives pushes, drops duplicates, acknowledges and
// dispatches what it read. So far only its creation exists.
#pragma once

class CMsgCenter {
public:
    CMsgCenter();
};

// Created on first use (the start-up makes it) and never destroyed.
CMsgCenter* GetMsgCenter();
