/*
 * Builds a Huffman code from 256 character counts and uses it to pack bytes into bits and back.
 * GenerateFromFrequencyTable joins the leaves into a tree and then stores each character's bit
 * path in encodingTable. Encoding reads only that table, while decoding walks the tree from the
 * root, a 0 bit going left and a 1 bit right. Both ends must build from the same counts, since the
 * tree itself is not written to the stream. Generate before encoding; FreeMemory returns the
 * object to its unbuilt state.
 */
#include "MorviaRudp/strings/HuffmanEncodingTree.h"

#include <cstring>
#include <new>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace {

HuffmanEncodingTreeNode* NewNode(unsigned char value, uint32_t weight) {
    void* memory = rudpMalloc_Ex(sizeof(HuffmanEncodingTreeNode), __FILE__, __LINE__);
    if (memory == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    return new (memory) HuffmanEncodingTreeNode{value, weight, nullptr, nullptr, nullptr};
}

// Before the first node of weight >= the new one's, else at the end.
void InsertNodeIntoSortedList(HuffmanEncodingTreeNode* node, std::vector<HuffmanEncodingTreeNode*>& list) {
    // A new node goes in front of those with equal weight. This tie rule shapes the tree, so
    // changing it changes the codes and breaks decoding of data packed with the old ones. With
    // equal counts, character 255 ends up first in the list.
    auto position = list.begin();
    while (position != list.end() && (*position)->weight < node->weight) {
        ++position;
    }
    list.insert(position, node);
}

}  // namespace

HuffmanEncodingTree::HuffmanEncodingTree() : root(nullptr) {
    for (CharacterEncoding& entry : encodingTable) {
        entry = {nullptr, 0};
    }
}

HuffmanEncodingTree::~HuffmanEncodingTree() {
    FreeMemory();
}

// Collects the nodes breadth first and frees them only afterwards, because the child pointers are
// read from the nodes themselves. Root and table are reset, so a second call finds nothing to
// free.
void HuffmanEncodingTree::FreeMemory() {
    if (root != nullptr) {
        std::vector<HuffmanEncodingTreeNode*> queue{root};
        for (size_t i = 0; i < queue.size(); ++i) {
            if (queue[i]->left != nullptr) {
                queue.push_back(queue[i]->left);
            }
            if (queue[i]->right != nullptr) {
                queue.push_back(queue[i]->right);
            }
        }
        for (HuffmanEncodingTreeNode* node : queue) {
            rudpFree_Ex(node, __FILE__, __LINE__);
        }
        root = nullptr;
    }
    for (CharacterEncoding& entry : encodingTable) {
        if (entry.encoding != nullptr) {
            rudpFree_Ex(entry.encoding, __FILE__, __LINE__);
        }
        entry = {nullptr, 0};
    }
}

uint32_t HuffmanEncodingTree::RootWeight() const {
    return root != nullptr ? root->weight : 0;
}

// Drops the old code, makes 256 leaves sorted by weight, joins the two lightest nodes until one is
// left, then derives the codes. When a node cannot be allocated, the nodes made so far are freed
// and the tree stays unbuilt.
void HuffmanEncodingTree::GenerateFromFrequencyTable(const unsigned int frequencyTable[256]) {
    FreeMemory();
    HuffmanEncodingTreeNode* leaves[256];
    std::vector<HuffmanEncodingTreeNode*> made;  // every node, freed together on failure
    // 256 leaves and 255 joining nodes make 511.
    made.reserve(511);
    auto giveUp = [&made] {
        for (HuffmanEncodingTreeNode* node : made) {
            rudpFree_Ex(node, __FILE__, __LINE__);
        }
    };
    std::vector<HuffmanEncodingTreeNode*> list;
    list.reserve(256);
    for (int c = 0; c < 256; ++c) {
        leaves[c] = NewNode(static_cast<unsigned char>(c), frequencyTable[c] == 0 ? 1 : frequencyTable[c]);
        if (leaves[c] == nullptr) {
            giveUp();
            return;
        }
        made.push_back(leaves[c]);
        InsertNodeIntoSortedList(leaves[c], list);
    }
    // Each pass takes two nodes out and puts one back. The list starts with 256 and the loop ends
    // when taking two empties it, so list[0] and list[1] exist in every pass.
    for (;;) {
        HuffmanEncodingTreeNode* lesser = list[0];
        HuffmanEncodingTreeNode* greater = list[1];
        list.erase(list.begin(), list.begin() + 2);
        HuffmanEncodingTreeNode* parent = NewNode(0, lesser->weight + greater->weight);
        if (parent == nullptr) {
            giveUp();
            return;
        }
        made.push_back(parent);
        parent->left = lesser;
        parent->right = greater;
        lesser->parent = parent;
        greater->parent = parent;
        if (list.empty()) {
            root = parent;
            break;
        }
        InsertNodeIntoSortedList(parent, list);
    }

    for (int c = 0; c < 256; ++c) {
        // The path from the leaf up, then written root first.
        bool path[256];
        // A tree with 256 leaves is at most 255 levels deep, so the path fits the array.
        int depth = 0;
        for (const HuffmanEncodingTreeNode* node = leaves[c]; node->parent != nullptr; node = node->parent) {
            // True stands for a right child and becomes a 1 bit, matching the walk in DecodeArray.
            path[depth++] = node->parent->right == node;
        }
        BitStream code;
        for (int i = depth - 1; i >= 0; --i) {
            path[i] ? code.Write1() : code.Write0();
        }
        // A code of 10 bits takes 2 bytes; bitLength tells how many of those bits count.
        const uint32_t bytes = code.GetNumberOfBytesUsed();
        encodingTable[c].encoding = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
        std::memcpy(encodingTable[c].encoding, code.GetData(), bytes);
        encodingTable[c].bitLength = static_cast<uint16_t>(depth);
    }
}

void HuffmanEncodingTree::EncodeArray(const unsigned char* input, size_t sizeInBytes,
                                      BitStream* output) const {
    for (size_t i = 0; i < sizeInBytes; ++i) {
        output->WriteBits(encodingTable[input[i]].encoding, encodingTable[input[i]].bitLength, false);
    }
    // Counts every bit in the stream, including what was there before this call. With 13 bits
    // used, `used` is 5 and 3 bits are missing.
    const uint32_t used = output->GetNumberOfBitsUsed() % 8;
    if (used == 0) {
        return;
    }
    const uint32_t remaining = 8 - used;
    for (int c = 0; c < 256; ++c) {
        // The first bits of a longer code stop the decoder at an inner node, so the padding yields
        // no extra character. At most 7 bits are missing and a 256-leaf tree has a code of at
        // least 8, so a built tree offers one.
        if (encodingTable[c].bitLength > remaining) {
            output->WriteBits(encodingTable[c].encoding, remaining, false);
            return;
        }
    }
}

unsigned HuffmanEncodingTree::DecodeArray(BitStream* input, uint32_t sizeInBits, size_t maxCharsToWrite,
                                          unsigned char* output) const {
    if (root == nullptr || sizeInBits == 0) {
        return 0;
    }
    unsigned decoded = 0;
    const HuffmanEncodingTreeNode* node = root;
    for (uint32_t i = 0; i < sizeInBits && input->GetNumberOfUnreadBits() > 0; ++i) {
        node = input->ReadBit() ? node->right : node->left;
        if (node->left == nullptr && node->right == nullptr) {
            if (decoded < maxCharsToWrite) {
                output[decoded] = node->value;
            }
            // Counted even when not stored: 10 decoded characters with room for 4 store 4 and
            // return 10, which lets the caller notice the cut. No terminator is added.
            ++decoded;
            node = root;
        }
    }
    // Bits left over after the last complete character, such as the encoder's padding, are
    // dropped.
    return decoded;
}

void HuffmanEncodingTree::DecodeArray(const unsigned char* input, uint32_t sizeInBits,
                                      BitStream* output) const {
    if (root == nullptr || sizeInBits == 0) {
        return;
    }
    // Rounds up to whole bytes: 13 bits need 2. The cast only satisfies the parameter type, as the
    // stream is just read here.
    BitStream bits(const_cast<unsigned char*>(input), (sizeInBits + 7) / 8, false);
    const HuffmanEncodingTreeNode* node = root;
    for (uint32_t i = 0; i < sizeInBits; ++i) {
        node = bits.ReadBit() ? node->right : node->left;
        if (node->left == nullptr && node->right == nullptr) {
            output->WriteBits(&node->value, 8, true);
            node = root;
        }
    }
}

}  // namespace MorviaRudp
