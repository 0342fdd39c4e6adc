class
.. Eine Klasse: jedes Objekt zählt für sich.
vardef Stand : Integer
vardef Name : String

procedure Weiter: Integer
 Stand := Stand + 1
 return Stand
endproc

procedure Zuruecksetzen
 Stand := 0
endproc
