"""Direct calls into unixODBC's driver manager (libodbc) for what pyodbc does not expose:
output connection strings, SQLBrowseConnect steps and diagnostic records."""
import ctypes

SQL_HANDLE_ENV, SQL_HANDLE_DBC = 1, 2
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NEED_DATA, SQL_ERROR = 0, 1, 99, -1
SQL_DRIVER_NOPROMPT = 0
SQL_NTS = -3

_odbc = ctypes.CDLL("libodbc.so.2")
_odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
_odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_odbc.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                   ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]
_odbc.SQLBrowseConnect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p,
                                   ctypes.c_short, ctypes.POINTER(ctypes.c_short)]
_odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p,
                                ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                                ctypes.POINTER(ctypes.c_short)]
_odbc.SQLDisconnect.argtypes = [ctypes.c_void_p]
_odbc.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]


class Connection:
    """An environment and one connection handle of the driver manager."""

    def __init__(self):
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        assert _odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)) == SQL_SUCCESS
        _odbc.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        assert _odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)) == SQL_SUCCESS

    def driver_connect(self, text, buffer_length=1024):
        out = ctypes.create_string_buffer(max(buffer_length, 1))
        length = ctypes.c_short(-1)
        rc = _odbc.SQLDriverConnect(self.dbc, None, text.encode(), SQL_NTS, out, buffer_length,
                                    ctypes.byref(length), SQL_DRIVER_NOPROMPT)
        return rc, out.value.decode(), length.value

    def browse(self, text, buffer_length=1024):
        out = ctypes.create_string_buffer(max(buffer_length, 1))
        length = ctypes.c_short(-1)
        rc = _odbc.SQLBrowseConnect(self.dbc, text.encode(), SQL_NTS, out, buffer_length, ctypes.byref(length))
        return rc, out.value.decode(), length.value

    def diagnostics(self):
        """The connection's records as (state, message) pairs."""
        records = []
        number = 1
        while True:
            state = ctypes.create_string_buffer(6)
            native = ctypes.c_int()
            message = ctypes.create_string_buffer(1024)
            length = ctypes.c_short()
            rc = _odbc.SQLGetDiagRec(SQL_HANDLE_DBC, self.dbc, number, state, ctypes.byref(native), message,
                                     1024, ctypes.byref(length))
            if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                return records
            records.append((state.value.decode(), message.value.decode()))
            number += 1

    def disconnect(self):
        return _odbc.SQLDisconnect(self.dbc)

    def close(self):
        _odbc.SQLDisconnect(self.dbc)
        _odbc.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        _odbc.SQLFreeHandle(SQL_HANDLE_ENV, self.env)
