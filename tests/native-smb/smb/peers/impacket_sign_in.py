"""Signs in to an SMB server with impacket as a real peer and reports what happened.

Usage: impacket_sign_in.py PORT USER PASSWORD

For each of the dialects 2.1, 3.0 and impacket's own default negotiation, on one connection:
a sign-in with a wrong password, then with the right one; on a second connection a sign-in with
signing required and two signed ECHOs. Prints one JSON object per dialect on its own line.
"""
import json
import sys

from impacket import smb3structs
from impacket.smbconnection import SMBConnection, SessionError


def hexOf(key):
    if isinstance(key, str):
        key = key.encode("latin-1")
    return key.hex()


def attempt(port, dialect, user, password):
    report = {"asked": "default" if dialect is None else hex(dialect)}
    connection = SMBConnection("LUMA", "127.0.0.1", sess_port=port, preferredDialect=dialect,
                               timeout=10)
    try:
        connection.login(user, password + "-wrong")
        report["wrong"] = "accepted"
    except SessionError as error:
        report["wrong"] = hex(error.getErrorCode())
    connection.login(user, password)
    report["retry"] = "signed in"
    report["dialect"] = hex(connection.getDialect())
    connection.logoff()
    connection.close()

    signing = SMBConnection("LUMA", "127.0.0.1", sess_port=port, preferredDialect=dialect,
                            timeout=10)
    peer = signing.getSMBServer()
    peer._Connection["RequireSigning"] = True
    peer.RequireMessageSigning = True
    signing.login(user, password)
    report["signing"] = bool(peer._Session["SigningActivated"])
    for _ in range(2):
        peer.echo()
    report["echoes"] = 2
    report["sessionKey"] = hexOf(peer._Session["SessionKey"])
    report["signingKey"] = hexOf(peer._Session["SigningKey"])
    signing.logoff()
    signing.close()
    return report


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    for dialect in (smb3structs.SMB2_DIALECT_21, smb3structs.SMB2_DIALECT_30, None):
        print(json.dumps(attempt(port, dialect, user, password)), flush=True)


if __name__ == "__main__":
    main()
