#pragma once

// The fixed ASCII texts of settings roaming's key derivations and sealed items. Every device
// must use the same values: changing any of them makes every stored blob and wrap unreadable,
// so they never change once released.
namespace tavrin::RoamLabels {

// HKDF salt of the item-id key, the item key and the recovery key.
inline constexpr char kCommonSalt[] = "tavrin-mail-pro/roam/v1";

// HKDF info labels, one per derivation, all different.
inline constexpr char kItemIdInfo[] = "tavrin-roam:item-id";
inline constexpr char kItemKeyInfo[] = "tavrin-roam:item-key";
inline constexpr char kRecoveryKeyInfo[] = "tavrin-roam:recovery-key";
inline constexpr char kDeviceWrapInfo[] = "tavrin-roam:device-wrap";
inline constexpr char kRecoveryWrapInfo[] = "tavrin-roam:recovery-wrap";
inline constexpr char kPairingWrapInfo[] = "tavrin-roam:pairing-wrap";
// Followed directly by the two sorted public keys ("<hex>,<hex>").
inline constexpr char kSasInfo[] = "tavrin-roam:sas:";

// Additional authenticated data: the prefix, then the item id, the separator and the revision
// for item seals; the prefix and the pairing id for pairing wraps.
inline constexpr char kAadPrefix[] = "tavrin-roam-aad:";
inline constexpr char kItemSeparator[] = "#";

} // namespace tavrin::RoamLabels
