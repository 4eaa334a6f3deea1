#!/usr/bin/python3
"""A standard client (Debian's PyKCS11) against the token module: it makes a
key pair on the token, searches the token (which reads the objects from the
card again) and then signs with the handle the generation returned, using
CKM_RSA_PKCS into a 512-byte buffer, more than the signature needs. The
signature goes to a file for OpenSSL to verify.

    pykcs11-sign.py MODULE TOKEN-LABEL USER-PIN MESSAGE-FILE SIGNATURE-FILE
"""
import hashlib
import sys

import PyKCS11
from PyKCS11.LowLevel import CKM_RSA_PKCS, CKR_OK

SHA256_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")


def main():
    module, label, pin, message_file, signature_file = sys.argv[1:6]
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slots = [s for s in lib.getSlotList(tokenPresent=True)
             if lib.getTokenInfo(s).label.strip() == label]
    if not slots:
        sys.exit("no token labelled " + label)
    session = lib.openSession(slots[0], PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)

    public_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True),
        (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_MODULUS_BITS, 2048),
        (PyKCS11.CKA_ENCRYPT, True), (PyKCS11.CKA_VERIFY, True),
        (PyKCS11.CKA_LABEL, "py"), (PyKCS11.CKA_ID, (0x07,)),
    ]
    private_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True),
        (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_PRIVATE, True),
        (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_LABEL, "py"), (PyKCS11.CKA_ID, (0x07,)),
    ]
    public, private = session.generateKeyPair(public_template, private_template)

    # The search reads the token's objects again; the handles stay.
    found = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                                 (PyKCS11.CKA_LABEL, "py")])
    if [h.value() for h in found] != [private.value()]:
        sys.exit("search gave %s for the private key %s" % ([h.value() for h in found], private.value()))

    message = open(message_file, "rb").read()
    info = PyKCS11.ckbytelist(SHA256_PREFIX + hashlib.sha256(message).digest())
    mechanism = PyKCS11.Mechanism(CKM_RSA_PKCS, None).to_native()
    rv = session.lib.C_SignInit(session.session, mechanism, private)
    if rv != CKR_OK:
        sys.exit("C_SignInit: %s" % PyKCS11.CKR[rv])
    signature = PyKCS11.ckbytelist([0] * 512)
    rv = session.lib.C_Sign(session.session, info, signature)
    if rv != CKR_OK:
        sys.exit("C_Sign: %s" % PyKCS11.CKR[rv])
    if len(signature) != 256:
        sys.exit("signature of %d bytes" % len(signature))
    open(signature_file, "wb").write(bytes(signature))
    session.logout()
    session.closeSession()
    print("signed with CKM_RSA_PKCS into a 512-byte buffer")


if __name__ == "__main__":
    main()
