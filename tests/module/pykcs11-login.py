#!/usr/bin/python3
"""The plain PyKCS11 client: open a session on the first slot, log in, find
the private key and sign with it, then sign again in a read-only session
opened after the log-in, without ever asking for the token information. The
two signatures go to files for OpenSSL to verify.

    pykcs11-login.py prepare MODULE SO-PIN LABEL KEY-BITS
        initialises the token in slot 0 and makes a key pair labelled "snippet"
    pykcs11-login.py snippet MODULE USER-PIN MESSAGE-FILE SIGNATURE-FILE SECOND-SIGNATURE-FILE
"""
import sys

import PyKCS11
from PyKCS11.LowLevel import CKS_RO_USER_FUNCTIONS, CKS_RW_USER_FUNCTIONS

USER_PIN = "29470381"  # the User PIN the standard initialisation writes


def prepare(lib, so_pin, label, bits):
    slot = lib.getSlotList(tokenPresent=True)[0]
    lib.initToken(slot, so_pin, label)
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(USER_PIN)
    public_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True),
        (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_MODULUS_BITS, bits),
        (PyKCS11.CKA_ENCRYPT, True), (PyKCS11.CKA_VERIFY, True),
        (PyKCS11.CKA_LABEL, "snippet"), (PyKCS11.CKA_ID, (0x05,)),
    ]
    private_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True),
        (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_PRIVATE, True),
        (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_LABEL, "snippet"), (PyKCS11.CKA_ID, (0x05,)),
    ]
    session.generateKeyPair(public_template, private_template)
    session.logout()
    session.closeSession()
    print("prepared")


def snippet(lib, pin, message_file, signature_file, second_signature_file):
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    state = session.getSessionInfo().state
    if state != CKS_RW_USER_FUNCTIONS:
        sys.exit("session state %s after the log-in" % state)
    keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
    if len(keys) != 1:
        sys.exit("found %d private keys" % len(keys))
    message = open(message_file, "rb").read()
    signature = session.sign(keys[0], message, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None))
    open(signature_file, "wb").write(bytes(signature))
    # A session opened after the log-in shares it.
    second = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
    state = second.getSessionInfo().state
    if state != CKS_RO_USER_FUNCTIONS:
        sys.exit("second session state %s after the log-in" % state)
    key = second.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])[0]
    signature = second.sign(key, message, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None))
    open(second_signature_file, "wb").write(bytes(signature))
    second.closeSession()
    # Still logged in: a second log-in is refused as such.
    try:
        session.login(pin)
        sys.exit("a second log-in was accepted")
    except PyKCS11.PyKCS11Error as e:
        if e.value != PyKCS11.CKR_USER_ALREADY_LOGGED_IN:
            sys.exit("second log-in: %s" % e)
    session.logout()
    session.closeSession()
    print("found the private key and signed with it")


def main():
    command, module = sys.argv[1:3]
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    if command == "prepare":
        prepare(lib, sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif command == "snippet":
        snippet(lib, *sys.argv[3:7])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
